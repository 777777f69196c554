// A port's USB vendor and product ids and serial number, from its udev record, and where on
// the machine's USB tree it is plugged in.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/udev_record.h"

namespace fwlinux {

struct UsbIdentity {
    std::string vendor;  // four hex digits
    std::string product; // four hex digits
    std::optional<std::string> serial;
    // The physical USB port as udev's path_id names it (ID_PATH, what /dev/serial/by-path
    // is named after): the same whatever tty name the kernel gives the device.
    std::optional<std::string> topologyPath;
    // When udev first took in this device (USEC_INITIALIZED): new at each plug-in, so a
    // device that went and came back between two looks is told from one that stayed.
    std::optional<std::string> plugTime;
};

// nullopt on a port that is not a USB device (a pseudo-terminal, for one).
std::optional<UsbIdentity> UsbIdentityOf(const std::string& port);
// The same from a udev record already read.
std::optional<UsbIdentity> UsbIdentityOfRecord(const UdevProperties& record);

} // namespace fwlinux
