// Why a serial port could not be opened, and what the user can do about it: the two
// things that stop people on Linux are access rights and ModemManager, or another program
// that has the port.
#include "platform/linux/open_failure_advice.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/stat.h>

#include "platform/linux/port_holders.h"

namespace fwlinux {
namespace {

std::string GroupOwning(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "dialout";
    }
    const group* owner = ::getgrgid(info.st_gid);
    return owner != nullptr ? owner->gr_name : std::to_string(info.st_gid);
}

} // namespace

std::string DescribeOpenFailure(const std::string& path, int error) {
    std::string text =
        "fwload: cannot open the USB serial port " + path + ": " + std::strerror(error) + ".\n";
    switch (error) {
    case EACCES:
    case EPERM:
        text += "  Your user may not use it. Join the group that owns it:\n"
                "    sudo usermod -aG " +
                GroupOwning(path) +
                " \"$USER\"\n"
                "  then log out and in again (see \"Using a real device\" in the README).\n";
        break;
    case EWOULDBLOCK:
    case EBUSY: {
        const std::vector<PortHolder> holders = PortHolders(path);
        const bool modemManager = std::ranges::any_of(
            holders, [](const PortHolder& h) { return h.name == "ModemManager"; });
        if (holders.empty()) {
            text +=
                "  Another program holds it open. ModemManager probes a freshly plugged USB CDC\n"
                "  port for a few seconds; to keep it away for good, give the device the udev\n"
                "  property ID_MM_DEVICE_IGNORE=1 (a sample rule is in the README). Otherwise "
                "close\n"
                "  the terminal program that uses the port.\n";
        } else if (modemManager) {
            text +=
                "  It is held by " + DescribeHolders(holders) +
                ". ModemManager probes a freshly plugged\n"
                "  USB CDC port for a few seconds; to keep it away for good, give the device the\n"
                "  udev property ID_MM_DEVICE_IGNORE=1 (a sample rule is in the README).\n";
        } else {
            text += "  It is held by " + DescribeHolders(holders) +
                    ": wait for it to end, or close it.\n";
        }
        break;
    }
    default:
        break;
    }
    return text;
}

} // namespace fwlinux
