// The serial-port map, Linux's counterpart of the registry key
// HARDWARE\DEVICEMAP\SERIALCOMM: built afresh at each look, from a file named by
// FWLOAD_SERIALCOMM or else from sysfs, and narrowed by the port filter (--port).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fwlinux {

// Bytes, as the file or sysfs hold them: a port's name need not be UTF-8.
struct SerialCommValue {
    std::string name; // e.g. "\Device\USBSER000"
    std::string data; // the device's name, e.g. "ttyACM0", or an absolute path
    bool operator==(const SerialCommValue&) const = default;
};

// Empty when the key does not exist: no such file, or no tty with a driver.
using SerialCommMap = std::optional<std::vector<SerialCommValue>>;

// One value per line, NAME=DATA, in file order; blank lines are skipped. Only a regular
// file is read: anything else (a FIFO) is as no file.
SerialCommMap SerialCommFromFile(const std::filesystem::path& file);

// Every tty under ttyClassDir (normally /sys/class/tty) with a device/driver link:
// cdc_acm ports become \Device\USBSER000, 001, ... and other drivers \Device\Serial0,
// 1, ..., each in natural order of the device name (ttyACM2 before ttyACM10).
SerialCommMap SerialCommFromSysfs(const std::filesystem::path& ttyClassDir);

// Narrows the map to the one port at that device path (a symbolic link such as
// /dev/serial/by-id/... names its target); an empty path lifts the filter. Several
// processes can so each update their own device.
void SetSerialPortFilter(const std::string& devicePath);

// Only the values whose port is the filter's device (all values without a filter).
SerialCommMap FilterSerialCommMap(SerialCommMap map, const std::string& devicePath);

// The map as the port scan sees it now, narrowed by the port filter.
SerialCommMap CurrentSerialCommMap();

// The map as it is now, every port.
SerialCommMap UnfilteredSerialCommMap();

// The device path a map value's data names ("ttyACM0" is /dev/ttyACM0).
std::string DevicePathOfValue(const SerialCommValue& value);

} // namespace fwlinux
