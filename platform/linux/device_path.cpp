#include "platform/linux/device_path.h"

namespace fwlinux {

namespace fs = std::filesystem;

std::string DevicePath(std::string_view deviceName) {
    return deviceName.starts_with('/') ? std::string(deviceName)
                                       : "/dev/" + std::string(deviceName);
}

// With symbolic links resolved, /dev/serial/by-id/... and /dev/ttyACM0 name the same port;
// a path that does not exist (yet) stays as given, made absolute.
fs::path ComparableDevicePath(const std::string& path) {
    std::error_code error;
    fs::path absolute = fs::absolute(path, error);
    if (error) {
        absolute = path;
    }
    const fs::path resolved = fs::weakly_canonical(absolute, error);
    return error ? absolute.lexically_normal() : resolved;
}

} // namespace fwlinux
