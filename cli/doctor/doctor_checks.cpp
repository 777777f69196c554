#include "cli/doctor/doctor_checks.h"

namespace fwcli::doctor {

std::vector<CheckResult> RunChecks(const Facts& facts) {
    std::vector<CheckResult> results{CheckUsbPorts(facts.ports)};
    for (const PortFacts& port : facts.checked) {
        results.push_back(CheckAccess(port, facts.user));
        results.push_back(CheckUdevRule(port, facts.rules));
        results.push_back(CheckModemManager(&port, facts.bus));
        results.push_back(CheckBrltty(&port, facts.brltty, facts.rules));
        results.push_back(CheckHolders(port, facts.user));
    }
    if (facts.checked.empty()) {
        // What can be told without a device.
        results.push_back(CheckModemManager(nullptr, facts.bus));
        results.push_back(CheckBrltty(nullptr, facts.brltty, facts.rules));
    }
    results.push_back(CheckHistory(facts.history, facts.user));
    results.push_back(CheckSite(facts.site));
    results.push_back(CheckSystemBus(facts.bus));
    return results;
}

const char* VerdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Ok:
        return "ok";
    case Verdict::Warning:
        return "warning";
    case Verdict::Fail:
        return "fail";
    }
    return "fail";
}

} // namespace fwcli::doctor
