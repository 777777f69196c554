// The doctor's items about the port itself: whether there is one, whether this user may open
// it, and whether another program has it.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/doctor/doctor_checks.h"
#include "cli/doctor/fix_texts.h"

namespace fwcli::doctor {
namespace {

std::string Where(const ListedPort& port, const std::string& mapFile) {
    if (!mapFile.empty()) {
        return port.path + " (" + port.valueName + " in the port map " + mapFile + ")";
    }
    return port.path + (port.driver ? " (driver " + *port.driver + ")" : "");
}

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

const char* NO_DEVICE_FIX =
    "Plug the device in with a cable that carries data, not only power, and start its "
    "bootloader: only the bootloader shows a USB CDC port.\n"
    "Then ls /dev/ttyACM* shows it; sudo dmesg | tail tells what the kernel saw.";

} // namespace

CheckResult CheckUsbPorts(const PortsFacts& ports) {
    CheckResult result{"usb-port", std::nullopt, Verdict::Ok, "", "", {}};
    if (!ports.asked.empty()) {
        if (ports.problem) {
            result.verdict = Verdict::Fail;
            result.finding = ports.problem->text;
            result.fix = ports.problem->mayAppear
                             ? std::string(NO_DEVICE_FIX)
                             : "Name the device's own port; fwload --doctor without --port "
                               "lists the USB CDC ports found.";
            return result;
        }
        result.port = ports.asked;
        const auto listed =
            std::find_if(ports.listed.begin(), ports.listed.end(),
                         [&](const ListedPort& p) { return p.path == ports.asked; });
        result.finding = listed != ports.listed.end()
                             ? "a USB CDC port: " + Where(*listed, ports.mapFile)
                             : "a USB CDC port";
        return result;
    }
    if (ports.listed.empty()) {
        result.verdict = Verdict::Fail;
        result.finding = ports.mapFile.empty()
                             ? "no USB CDC port: no tty has the cdc_acm driver bound"
                             : "no USB CDC port in the port map " + ports.mapFile;
        if (!ports.mapOtherKind.empty()) {
            result.finding += ": it is " + ports.mapOtherKind + ", not a file, and was not read";
        }
        result.fix = NO_DEVICE_FIX;
        return result;
    }
    if (ports.listed.size() == 1) {
        result.port = ports.listed.front().path;
        result.finding = "found " + Where(ports.listed.front(), ports.mapFile);
        return result;
    }
    result.verdict = Verdict::Warning;
    std::string all;
    for (const ListedPort& port : ports.listed) {
        all += (all.empty() ? "" : ", ") + port.path;
    }
    result.finding = std::to_string(ports.listed.size()) + " USB CDC ports: " + all +
                     "; without --port fwload takes the first, " + ports.listed.front().path;
    result.fix = "Name the device's port, for an update and for the window alike:\n"
                 "  fwload --port " +
                 ShellWord(ports.listed.back().path) + " ...";
    return result;
}

CheckResult CheckAccess(const PortFacts& port, const fwlinux::UserIdentity& user) {
    CheckResult result{"port-access", port.path, Verdict::Ok, "", "", {}};
    const fwlinux::PortNode& node = port.node;
    if (node.statError != 0) {
        result.verdict = Verdict::Fail;
        result.finding = std::string("cannot look at it: ") + std::strerror(node.statError);
        return result;
    }
    if (node.accessError == 0) {
        const std::string may = "this user may read and write it";
        switch (fwlinux::WayIn(node, user)) {
        case fwlinux::AccessWay::Root:
            result.verdict = Verdict::Warning;
            result.finding = "root may open any port: that tells nothing of another user";
            result.fix = "Run fwload --doctor as the user who updates.";
            break;
        case fwlinux::AccessWay::Owner:
            result.finding = may + " as its owner";
            break;
        case fwlinux::AccessWay::SeatAcl:
            result.finding = may + " through the access list logind keeps for the user at "
                                   "the seat (uaccess)";
            break;
        case fwlinux::AccessWay::Group:
            result.finding = may + " as a member of the group " + node.groupName;
            break;
        case fwlinux::AccessWay::Everyone:
            result.finding = may + ": everyone may (mode " + Octal(node.mode) + ")";
            break;
        case fwlinux::AccessWay::None:
            result.finding = may;
            break;
        }
        return result;
    }
    result.verdict = Verdict::Fail;
    result.finding = std::string("this user may not open it for reading and writing (") +
                     std::strerror(node.accessError) + "); its group is " + node.groupName +
                     ", mode " + Octal(node.mode);
    const bool joinedSince =
        std::find(user.memberOf.begin(), user.memberOf.end(), node.group) != user.memberOf.end() &&
        std::find(user.groups.begin(), user.groups.end(), node.group) == user.groups.end();
    if (joinedSince) {
        result.fix = "You have joined the group " + node.groupName +
                     ", but this session began before: log out and in again.";
        return result;
    }
    const std::string joinGroup =
        "sudo usermod -aG " + ShellWord(node.groupName) + " \"$USER\", then log out and in again.";
    const auto ids = port.udev ? fwlinux::UsbIdsOf(*port.udev) : std::nullopt;
    result.fix = ids ? InstallRuleFix("To let the user at the seat open it") +
                           "\nOr join the group that owns it: " + joinGroup
                     : "Join the group that owns it: " + joinGroup;
    return result;
}

CheckResult CheckHolders(const PortFacts& port, const fwlinux::UserIdentity& user) {
    CheckResult result{"port-holders", port.path, Verdict::Ok, "", "", port.holders};
    if (port.holders.empty()) {
        result.finding = user.uid == 0 ? "no other program has it open"
                                       : "no other program has it open, as far as /proc shows "
                                         "this user's programs and the locks of all";
        return result;
    }
    const std::string holders = fwlinux::DescribeHolders(port.holders);
    const bool onlyModemManager =
        std::all_of(port.holders.begin(), port.holders.end(),
                    [](const fwlinux::PortHolder& h) { return h.name == "ModemManager"; });
    result.finding = "held by " + holders;
    if (onlyModemManager) {
        result.verdict = Verdict::Warning;
        result.finding += ": ModemManager probes a freshly plugged port for a few seconds";
        result.fix = InstallRuleFix("Wait a few seconds. To keep it away for good");
        return result;
    }
    result.verdict = Verdict::Fail;
    result.fix = "Close " + holders +
                 (port.holders.size() > 1 ? ", or wait for them" : ", or wait for it") +
                 " to end: the device must have the port to itself.";
    return result;
}

} // namespace fwcli::doctor
