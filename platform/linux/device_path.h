// Where a port's device node is, and when two paths name the same port.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace fwlinux {

// A device's name as the serial-port map gives it, made a path: "ttyACM0" is
// /dev/ttyACM0; an absolute path (a pseudo-terminal such as /dev/pts/7) stays as it is.
// Bytes in, bytes out.
std::string DevicePath(std::string_view deviceName);

// The path as the port filter compares it: absolute, with symbolic links resolved as far
// as they exist.
std::filesystem::path ComparableDevicePath(const std::string& path);

} // namespace fwlinux
