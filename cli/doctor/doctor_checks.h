// The items of fwload --doctor: each a small function of the facts it reads, saying ok,
// warning or fail, what it found in one line and what to do about it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/doctor/doctor_facts.h"

namespace fwcli::doctor {

// Fail: an update would not work, or not safely. Warning: it may, but something is off.
enum class Verdict { Ok, Warning, Fail };

struct CheckResult {
    std::string check;               // usb-port, port-access, udev-rule, modem-manager, brltty,
                                     // port-holders, history, site, system-bus
    std::optional<std::string> port; // the port it is about; nullopt: the machine
    Verdict verdict = Verdict::Ok;
    std::string finding;                     // one line
    std::string fix;                         // a line or a few; empty when there is nothing to do
    std::vector<fwlinux::PortHolder> heldBy; // port-holders: who holds the port
};

CheckResult CheckUsbPorts(const PortsFacts& ports);
CheckResult CheckAccess(const PortFacts& port, const fwlinux::UserIdentity& user);
CheckResult CheckUdevRule(const PortFacts& port, const std::vector<fwlinux::UdevRuleFile>& rules);
// `port`: nullopt when there is none to look at.
CheckResult CheckModemManager(const PortFacts* port, const BusFacts& bus);
CheckResult CheckBrltty(const PortFacts* port, const BrlttyFacts& brltty,
                        const std::vector<fwlinux::UdevRuleFile>& rules);
CheckResult CheckHolders(const PortFacts& port, const fwlinux::UserIdentity& user);
CheckResult CheckHistory(const HistoryProbe& history, const fwlinux::UserIdentity& user);
CheckResult CheckSite(const SiteFacts& site);
CheckResult CheckSystemBus(const BusFacts& bus);

// Every item in the order a report shows them: the USB port, then each port's items, then
// the machine's.
std::vector<CheckResult> RunChecks(const Facts& facts);

// "ok", "warning", "fail"
const char* VerdictName(Verdict verdict);

} // namespace fwcli::doctor
