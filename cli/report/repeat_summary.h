// What --repeat did, told when it stops: how many devices were updated and how many
// failed, by port and serial number.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/report/json_writer.h"

namespace fwcli {

class RepeatSummary {
public:
    void Add(const std::string& port, const std::optional<std::string>& serial, int status);
    // Devices whose run did not end in an update, stopped ones included.
    int failed() const;
    // On standard error, or as a "summary" event on standard output.
    void Print(bool json) const;

    // What Print writes: the lines for standard error, and the event.
    std::string Text() const;
    JsonObject Event() const;

private:
    struct Device {
        std::string port;
        std::optional<std::string> serial;
        int status;
    };
    std::vector<Device> devices_;
};

} // namespace fwcli
