// The values of the serial-port map HARDWARE\DEVICEMAP\SERIALCOMM, built afresh each
// time the key is opened, from a file named by FWLOAD_SERIALCOMM or else from sysfs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace win32 {

struct SerialCommValue {
    std::u16string name; // e.g. "\Device\USBSER000"
    std::u16string data; // the device's name, e.g. "ttyACM0"
};

// Empty when the key does not exist: no such file, or no tty with a driver.
using SerialCommMap = std::optional<std::vector<SerialCommValue>>;

// One value per line, NAME=DATA, in file order; blank lines are skipped.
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

// The map as the registry shows it now, narrowed by the port filter.
SerialCommMap CurrentSerialCommMap();

// The map as the registry shows it now, every port.
SerialCommMap UnfilteredSerialCommMap();

// The path as the filter compares it: absolute, with symbolic links resolved as far as
// they exist.
std::filesystem::path ComparableDevicePath(const std::string& path);

// The device path a map value's data names ("ttyACM0" is /dev/ttyACM0).
std::string DevicePathOfValue(const SerialCommValue& value);

// Whether the value's name is that of a USB CDC port (\Device\USBSER...).
bool IsUsbCdcValue(const SerialCommValue& value);

} // namespace win32
