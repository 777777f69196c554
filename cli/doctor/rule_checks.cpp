// The doctor's items about udev's rules: fwload's own, which gives the port to the user at
// the seat, and brltty's, which claim the ids of many USB serial chips for braille displays.
#include <algorithm>
#include <cctype>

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
    std::vector<fwlinux::RuleLine> granting = fwlinux::RuleLinesNaming(rules, *ids);
    std::erase_if(granting, [](const fwlinux::RuleLine& l) { return !l.GrantsSeatAccess(); });
    const auto inTime = std::find_if(granting.begin(), granting.end(), [](const auto& l) {
        return fwlinux::ReadBeforeSeatRules(l.file);
    });
    if (inTime != granting.end()) {
        result.finding = LineOf(*inTime) + " gives " + UsbIdsText(*ids) +
                         " to the user at the seat (uaccess), before logind's 73-seat-late.rules";
        return result;
    }
    // Without the rule the port may still open through its group: then it is only a warning.
    result.verdict = port.node.accessError != 0 ? Verdict::Fail : Verdict::Warning;
    if (!granting.empty()) {
        result.finding = LineOf(granting.front()) + " gives " + UsbIdsText(*ids) +
                         " to the user at the seat, but its name sorts after "
                         "73-seat-late.rules: logind never sees the tag";
        result.fix = InstallRuleFix("Under a number below 73");
        if (InEtc(granting.front().file)) {
            result.fix += "\nThen remove the late one: sudo rm " + granting.front().file.string();
        }
        return result;
    }
    result.finding = "no rule in /etc/udev/rules.d or /usr/lib/udev/rules.d gives " +
                     UsbIdsText(*ids) + " to the user at the seat (uaccess)";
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
    result.fix = "Without a braille display, remove it:\n"
                 "  sudo apt remove brltty\n"
                 "With one, " +
                 (InEtc(claim.file) ? "comment out line " + std::to_string(claim.number) + " of " +
                                          claim.file.string() + ", then:\n"
                                    : "mask that file of rules, then plug the device in again:\n"
                                      "  sudo ln -s /dev/null /etc/udev/rules.d/" +
                                          claim.file.filename().string() + "\n") +
                 "  sudo udevadm control --reload";
    return result;
}

} // namespace fwcli::doctor
