// What is wrong with the port given by --port, told at once rather than after the whole
// wait: a name that resolves to nothing, or a port the scan would never take.
#pragma once

#include <optional>
#include <string>

namespace fwcli {

struct PortProblem {
    std::string text;
    // A missing absolute path may still appear when the device is plugged in: the run
    // waits for it after saying so. Anything else ends the run at once.
    bool mayAppear = false;
};

std::optional<PortProblem> CheckPort(const std::string& port);

} // namespace fwcli
