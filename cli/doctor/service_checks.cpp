// The doctor's items about the machine around the port: ModemManager, the history and the
// system bus.
#include <pwd.h>

#include "cli/doctor/doctor_checks.h"
#include "cli/doctor/fix_texts.h"

namespace fwcli::doctor {
namespace {

using fwlinux::ModemManagerState;

// Less than this and the next record may not fit.
constexpr std::uint64_t LOW_SPACE_BYTES = 1024 * 1024;

bool Ignored(const fwlinux::UdevProperties& record) {
    const auto ignore = record.find("ID_MM_DEVICE_IGNORE");
    return ignore != record.end() && ignore->second == "1";
}

std::string Seconds(std::chrono::milliseconds deadline) {
    const auto whole = deadline.count() / 1000;
    const auto tenths = deadline.count() % 1000 / 100;
    return std::to_string(whole) + (tenths != 0 ? "." + std::to_string(tenths) : "") + " s";
}

std::string UserName(uid_t uid) {
    const passwd* user = ::getpwuid(uid);
    return user != nullptr ? user->pw_name : "uid " + std::to_string(uid);
}

} // namespace

CheckResult CheckModemManager(const PortFacts* port, const BusFacts& bus) {
    CheckResult result{"modem-manager", std::nullopt, Verdict::Ok, "", "", {}};
    const std::string unknown = "whether it runs cannot be told: the system bus did not answer";
    if (port == nullptr) {
        switch (bus.state) {
        case ModemManagerState::Running:
            result.verdict = Verdict::Warning;
            result.finding = "running: it probes a USB CDC port as a modem unless the device's "
                             "udev record has ID_MM_DEVICE_IGNORE=1";
            result.fix = InstallRuleFix("To keep it away");
            break;
        case ModemManagerState::NoAnswer:
            result.verdict = Verdict::Warning;
            result.finding = unknown;
            result.fix = InstallRuleFix("To keep it away whether it runs or not");
            break;
        case ModemManagerState::NotRunning:
            result.finding = "not running";
            break;
        case ModemManagerState::NoBus:
            result.finding = "not running: there is no system bus, which it needs";
            break;
        }
        return result;
    }
    result.port = port->path;
    if (!port->udev) {
        result.finding = "udev has no record of the port, so ModemManager does not look at it";
        return result;
    }
    const bool ignored = Ignored(*port->udev);
    const std::string marked = ignored ? "the port's udev record has ID_MM_DEVICE_IGNORE=1"
                                       : "the port's udev record lacks ID_MM_DEVICE_IGNORE=1";
    switch (bus.state) {
    case ModemManagerState::NotRunning:
        result.finding = "not running";
        return result;
    case ModemManagerState::NoBus:
        result.finding = "not running: there is no system bus, which it needs";
        return result;
    case ModemManagerState::Running:
        result.finding = "running, and " + marked;
        break;
    case ModemManagerState::NoAnswer:
        result.finding = unknown + ", and " + marked;
        break;
    }
    if (ignored) {
        result.finding += ": it leaves the port alone";
        return result;
    }
    result.verdict = bus.state == ModemManagerState::Running ? Verdict::Fail : Verdict::Warning;
    result.finding += ": it may send modem probes to the device's bootloader";
    result.fix = InstallRuleFix("To keep it away") +
                 "\nOr, with no modem to serve: sudo systemctl disable --now ModemManager";
    return result;
}

CheckResult CheckHistory(const HistoryProbe& history, const fwlinux::UserIdentity& user) {
    CheckResult result{"history", std::nullopt, Verdict::Ok, "", "", {}};
    const std::string path = history.path.string();
    if (history.problem) {
        result.verdict = Verdict::Fail;
        result.finding = path + " cannot be written (" + *history.problem +
                         "): updates go on, but are not recorded";
        // Only fwload's own folder is given back: the one in the way may be anything.
        const std::filesystem::path folder = history.path.parent_path();
        const bool ours = history.stoppedAt == history.path || history.stoppedAt == folder;
        result.fix = ours && history.owner && *history.owner != user.uid
                         ? "It belongs to " + UserName(*history.owner) +
                               " (made by sudo fwload?). Give it back to this user:\n"
                               "  sudo chown -R \"$USER\": " +
                               ShellWord(folder.string())
                         : "Let this user write " + history.stoppedAt.string() +
                               ", or set XDG_STATE_HOME to a folder it may write.";
        return result;
    }
    if (history.busy) {
        result.verdict = Verdict::Warning;
        result.finding = path + " is being written by another process (another fwload?)";
        result.fix = "Run fwload --doctor again when it is done; a record waits 3 s for it.";
        return result;
    }
    if (history.freeBytes && *history.freeBytes < LOW_SPACE_BYTES) {
        result.verdict = Verdict::Warning;
        result.finding = path + ": its disk has " + std::to_string(*history.freeBytes / 1024) +
                         " KiB free, and a full disk stops the record (never the update)";
        result.fix = "Free some space on that disk.";
        return result;
    }
    result.finding = history.exists ? path + " can be written"
                                    : path + " does not exist yet; the first update makes it";
    return result;
}

CheckResult CheckSystemBus(const BusFacts& bus) {
    CheckResult result{"system-bus", std::nullopt, Verdict::Ok, "", "", {}};
    switch (bus.state) {
    case ModemManagerState::Running:
    case ModemManagerState::NotRunning:
        result.finding = "answered within " + Seconds(bus.deadline);
        break;
    case ModemManagerState::NoBus:
        result.verdict = Verdict::Warning;
        result.finding = "there is none to ask (DBUS_SYSTEM_BUS_ADDRESS, or "
                         "/run/dbus/system_bus_socket), so ModemManager cannot be asked about";
        result.fix = "On a desktop it runs always: sudo systemctl start dbus";
        break;
    case ModemManagerState::NoAnswer:
        result.verdict = Verdict::Warning;
        result.finding = "did not answer within " + Seconds(bus.deadline) +
                         ": fwload does not wait for it, and ModemManager's state stays unknown";
        result.fix = "See whether it is stuck: systemctl status dbus";
        break;
    }
    return result;
}

} // namespace fwcli::doctor
