// A port's USB vendor and product ids and serial number, from its udev record.
#pragma once

#include <optional>
#include <string>

namespace fwlinux {

struct UsbIdentity {
    std::string vendor;  // four hex digits
    std::string product; // four hex digits
    std::optional<std::string> serial;
};

// nullopt on a port that is not a USB device (a pseudo-terminal, for one).
std::optional<UsbIdentity> UsbIdentityOf(const std::string& port);

} // namespace fwlinux
