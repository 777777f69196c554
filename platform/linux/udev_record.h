// A port's udev record: the properties udev keeps for its device (USB ids, serial number,
// ID_MM_DEVICE_IGNORE). The tests stand in for the udev database with the file that
// FWLOAD_TEST_UDEV_RECORD names (KEY=VALUE lines; a missing file: no record), in builds
// made with FWLOAD_TEST_STANDINS. When it names a folder, each port has its own record: the
// file in it named after the port's path with every '/' as '!' (/dev/pts/3: "!dev!pts!3").
#pragma once

#include <map>
#include <optional>
#include <string>

namespace fwlinux {

using UdevProperties = std::map<std::string, std::string>;

// The udev properties of the character device at that path; nullopt when udev has no
// record of it (a pseudo-terminal, for one: ModemManager never sees those).
std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath);

} // namespace fwlinux
