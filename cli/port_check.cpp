#include "cli/port_check.h"

#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/win32/serialcomm_map.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

// What kind of port the serial-port map says it is, for a path it lists.
std::optional<bool> ListedAsUsbCdc(const fs::path& resolved) {
    const win32::SerialCommMap map = win32::UnfilteredSerialCommMap();
    if (!map) {
        return std::nullopt;
    }
    for (const win32::SerialCommValue& value : *map) {
        if (win32::ComparableDevicePath(win32::DevicePathOfValue(value)) == resolved) {
            return win32::IsUsbCdcValue(value);
        }
    }
    return std::nullopt;
}

std::string Named(const std::string& port, const fs::path& resolved) {
    return resolved.string() == port ? port : port + " (" + resolved.string() + ")";
}

} // namespace

std::optional<PortProblem> CheckPort(const std::string& port) {
    if (port.empty()) {
        return std::nullopt;
    }
    const fs::path resolved = win32::ComparableDevicePath(port);
    struct stat info {};
    if (::stat(resolved.c_str(), &info) != 0) {
        const bool relative = !port.starts_with('/');
        const bool bareName = port.find('/') == std::string::npos;
        return PortProblem{
            Named(port, resolved) + ": no such port" +
                (bareName ? "; name a port by its full path, e.g. /dev/" + port : ""),
            !relative};
    }
    const std::optional<bool> usbCdc = ListedAsUsbCdc(resolved);
    if (usbCdc == true) {
        return std::nullopt;
    }
    std::string why;
    if (usbCdc == false) {
        why = "a serial port of another driver";
    } else if (!S_ISCHR(info.st_mode)) {
        why = "not a device";
    } else {
        why = "device " + std::to_string(major(info.st_rdev)) + ":" +
              std::to_string(minor(info.st_rdev)) + ", not in the list of serial ports";
    }
    return PortProblem{Named(port, resolved) + ": not a USB CDC port (" + why + ")", false};
}

} // namespace fwcli
