// What --repeat did, told when it stops: how many devices were updated and how many
// failed, by port and serial number.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fwcli {

class RepeatSummary {
public:
    void Add(const std::string& port, const std::optional<std::string>& serial, int status);
    int failed() const;
    // On standard error, or as a "summary" event on standard output.
    void Print(bool json) const;

private:
    struct Device {
        std::string port;
        std::optional<std::string> serial;
        int status;
    };
    std::vector<Device> devices_;
};

} // namespace fwcli
