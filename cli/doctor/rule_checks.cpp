// The doctor's items about udev's rules: fwload's own, which gives the port to the user at
// the seat, and brltty's, which claim the ids of many USB serial chips for braille displays.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "cli/doctor/doctor_checks.h"
#include "cli/doctor/fix_texts.h"

namespace fwcli::doctor {
namespace {

std::optional<fwlinux::UsbIds> IdsOf(const PortFacts& port) {
    return port.udev ? fwlinux::UsbIdsOf(*port.udev) : std::nullopt;
}

std::string LineOf(const fwlinux::RuleLine& line) {
    return line.file.string() + " (line " + std::to_string(line.number) + ")";
}

// In the administrator's folder of rules, rather than a package's.
bool InEtc(const std::filesystem::path& file) {
    return file.parent_path().string().ends_with("etc/udev/rules.d");
}

bool MentionsBrltty(const std::string& text) {
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("brltty") != std::string::npos;
}

// A line of brltty's rules: in a file of its name, or one that hands the device to it.
bool IsBrlttys(const fwlinux::RuleLine& line) {
    return MentionsBrltty(line.file.filename().string()) ||
           std::any_of(line.keys.begin(), line.keys.end(), [](const fwlinux::RuleKey& k) {
               return MentionsBrltty(k.key) || MentionsBrltty(k.value);
           });
}

// The tty's name as the kernel gives it ("ttyACM0"), from udev's record or else the port's
// path: a KERNEL key is matched against it.
std::optional<std::string> KernelNameOf(const PortFacts& port) {
    const auto nameIn = [](const std::string& path) -> std::optional<std::string> {
        constexpr std::string_view DEV = "/dev/";
        if (!path.starts_with(DEV) || path.size() == DEV.size() ||
            path.find('/', DEV.size()) != std::string::npos) {
            return std::nullopt;
        }
        return path.substr(DEV.size());
    };
    const auto devname = port.udev->find("DEVNAME");
    return devname != port.udev->end() ? nameIn(devname->second) : nameIn(port.path);
}

// udev's own answer, where its record of the port has one: the tags the rules gave the port
// when it was last added (CURRENT_TAGS; TAGS before systemd 247).
bool RecordTagged(const PortFacts& port, const char* tag) {
    for (const char* key : {"CURRENT_TAGS", "TAGS"}) {
        if (const auto tags = port.udev->find(key); tags != port.udev->end()) {
            return (":" + tags->second + ":").find(":" + std::string(tag) + ":") !=
                   std::string::npos;
        }
    }
    return false;
}

// The rule files that could not be read, each said of; empty when all were.
std::string UnreadFiles(const std::vector<fwlinux::UdevRuleFile>& rules) {
    std::string said;
    for (const fwlinux::UdevRuleFile& file : rules) {
        if (!file.otherKind.empty()) {
            said += "; " + file.path.string() + " is " + file.otherKind +
                    ", not a file, and was not read";
        } else if (file.readError != 0) {
            said += "; " + file.path.string() + " could not be read (" +
                    std::strerror(file.readError) + ")";
        }
    }
    return said;
}

std::string BrlttyState(const BrlttyFacts& brltty) {
    return brltty.installed && brltty.running ? "installed and running"
           : brltty.installed                 ? "installed"
                                              : "running";
}

} // namespace

CheckResult CheckUdevRule(const PortFacts& port, const std::vector<fwlinux::UdevRuleFile>& rules) {
    CheckResult result{"udev-rule", port.path, Verdict::Ok, "", "", {}};
    const std::optional<fwlinux::UsbIds> ids = IdsOf(port);
    if (!ids) {
        result.finding = "not a USB device (no USB ids in udev): no rule can name it, and none "
                         "is needed";
        return result;
    }
    using fwlinux::TtyReach;
    std::vector<fwlinux::TtyRuleLine> granting =
        fwlinux::RuleLinesForTty(rules, {*ids, KernelNameOf(port)});
    std::erase_if(granting, [](const auto& l) { return !l.line.GrantsSeatAccess(); });
    // The first line that reads so; `inTime` nullopt: wherever its file sorts.
    const auto first = [&granting](TtyReach reach,
                                   std::optional<bool> inTime) -> const fwlinux::TtyRuleLine* {
        const auto found = std::find_if(granting.begin(), granting.end(), [&](const auto& l) {
            return l.reach == reach &&
                   (!inTime || fwlinux::ReadBeforeSeatRules(l.line.file) == *inTime);
        });
        return found != granting.end() ? &*found : nullptr;
    };
    const std::string gives = " gives " + UsbIdsText(*ids) + " to the user at the seat";
    const std::string inTime = " (uaccess), before logind's 73-seat-late.rules";
    if (const auto* applies = first(TtyReach::Applies, true)) {
        result.finding = LineOf(applies->line) + gives + inTime;
        return result;
    }
    const fwlinux::TtyRuleLine* late = first(TtyReach::Applies, false);
    late = late != nullptr ? late : first(TtyReach::CannotTell, false);
    const std::string unread = UnreadFiles(rules);
    if (const auto* maybe = first(TtyReach::CannotTell, true)) {
        // Only a line in time can have given the tag that udev's record shows.
        if (late == nullptr && RecordTagged(port, "uaccess")) {
            result.finding =
                LineOf(maybe->line) + gives + inTime + ", as udev's record of the port shows";
            return result;
        }
        result.verdict = Verdict::Warning;
        result.finding = LineOf(maybe->line) + " may give " + UsbIdsText(*ids) +
                         " to the user at the seat" + inTime + ", but " + maybe->why + unread;
        result.fix = "udev's record of the port tells whether it does (uaccess among its "
                     "TAGS), once the device is plugged in again:\n"
                     "  udevadm info --query=property --name=" +
                     ShellWord(port.path) + " | grep TAGS\n" + InstallRuleFix("If not");
        return result;
    }
    // Without the rule the port may still open through its group: then it is only a warning.
    result.verdict = port.node.accessError != 0 ? Verdict::Fail : Verdict::Warning;
    if (late != nullptr) {
        result.finding = LineOf(late->line) + gives +
                         ", but its name sorts after 73-seat-late.rules: logind never sees the "
                         "tag" +
                         unread;
        result.fix = InstallRuleFix("Under a number below 73");
        if (InEtc(late->line.file)) {
            result.fix +=
                "\nThen remove the late one: sudo rm " + ShellWord(late->line.file.string());
        }
        return result;
    }
    result.finding = "no rule in /etc/udev/rules.d or /usr/lib/udev/rules.d" + gives + " (uaccess)";
    if (const auto* never = first(TtyReach::Never, std::nullopt)) {
        result.finding += ": " + LineOf(never->line) + " names it, but " + never->why;
    }
    result.finding += unread;
    result.fix = InstallRuleFix("To let the user at the seat open it and keep ModemManager away");
    return result;
}

CheckResult CheckBrltty(const PortFacts* port, const BrlttyFacts& brltty,
                        const std::vector<fwlinux::UdevRuleFile>& rules) {
    CheckResult result{"brltty", std::nullopt, Verdict::Ok, "", "", {}};
    if (port != nullptr) {
        result.port = port->path;
    }
    if (!brltty.installed && !brltty.running) {
        result.finding = "not installed";
        return result;
    }
    if (port == nullptr) {
        result.verdict = Verdict::Warning;
        result.finding = BrlttyState(brltty) +
                         ": its udev rules claim many USB serial chips for braille displays";
        result.fix = "Run fwload --doctor again with the device plugged in: it tells whether "
                     "they claim it.";
        return result;
    }
    const std::optional<fwlinux::UsbIds> ids = IdsOf(*port);
    if (!ids) {
        result.finding = BrlttyState(brltty) + "; the port has no USB ids for its rules to claim";
        return result;
    }
    std::vector<fwlinux::RuleLine> claiming = fwlinux::RuleLinesNaming(rules, *ids);
    std::erase_if(claiming, [](const fwlinux::RuleLine& l) { return !IsBrlttys(l); });
    if (claiming.empty()) {
        result.finding = BrlttyState(brltty) + "; its rules do not claim " + UsbIdsText(*ids);
        return result;
    }
    const fwlinux::RuleLine& claim = claiming.front();
    result.verdict = Verdict::Fail;
    result.finding = BrlttyState(brltty) + ", and " + LineOf(claim) + " claims " +
                     UsbIdsText(*ids) + ": brltty takes the port when the device is plugged in";
    // A file in /etc is the administrator's own: its line is taken out there; a packaged
    // one is masked by a file of its name in /etc.
    result.fix =
        "Without a braille display, remove it:\n"
        "  sudo apt remove brltty\n"
        "With one, " +
        (InEtc(claim.file)
             ? "comment out line " + std::to_string(claim.number) + " of " +
                   ShellWord(claim.file.string()) + ", then:\n"
             : "mask that file of rules, then plug the device in again:\n"
               "  sudo ln -s /dev/null " +
                   ShellWord("/etc/udev/rules.d/" + claim.file.filename().string()) + "\n") +
        "  sudo udevadm control --reload";
    return result;
}

} // namespace fwcli::doctor
