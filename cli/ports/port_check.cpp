#include "cli/ports/port_check.h"

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "platform/linux/device_path.h"
#include "platform/linux/serialcomm_map.h"
#include "platform/linux/usb_cdc_ports.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

// What kind of port the serial-port map says it is, for a path it lists.
std::optional<bool> ListedAsUsbCdc(const fs::path& resolved) {
    const fwlinux::SerialCommMap map = fwlinux::UnfilteredSerialCommMap();
    const auto isResolved = [&resolved](const std::string& path) {
        return fwlinux::ComparableDevicePath(path) == resolved;
    };
    if (std::ranges::any_of(fwlinux::UsbCdcPortPaths(map), isResolved)) {
        return true;
    }
    if (map && std::ranges::any_of(*map, [&](const fwlinux::SerialCommValue& value) {
            return isResolved(fwlinux::DevicePathOfValue(value));
        })) {
        return false;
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
    const fs::path resolved = fwlinux::ComparableDevicePath(port);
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
