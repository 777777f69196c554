#include "cli/doctor/doctor_report.h"

#include <algorithm>

#include "cli/exit_status.h"
#include "cli/report/json_events.h"
#include "cli/report/terminal_text.h"

namespace fwcli::doctor {
namespace {

// "warning  " and "port-holders   ": the columns the findings start in.
std::string Padded(const std::string& text, std::size_t width) {
    return text + std::string(text.size() < width ? width - text.size() : 1, ' ');
}

constexpr std::size_t VERDICT_WIDTH = 9;
constexpr std::size_t CHECK_WIDTH = 15;

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string DoctorText(const std::vector<CheckResult>& results) {
    std::string text;
    const std::string indent(VERDICT_WIDTH, ' ');
    for (const CheckResult& r : results) {
        // The USB port's item names its ports itself; the others are each about one.
        const std::string about = r.port && r.check != "usb-port" ? *r.port + ": " : "";
        text += Padded(VerdictName(r.verdict), VERDICT_WIDTH) + Padded(r.check, CHECK_WIDTH) +
                TerminalText(about + r.finding) + "\n";
        if (!r.fix.empty()) {
            text += indent + "fix: " + TerminalLines(r.fix, indent + "     ") + "\n";
        }
    }
    const auto count = [&results](Verdict v) {
        return static_cast<std::size_t>(std::count_if(
            results.begin(), results.end(), [v](const CheckResult& r) { return r.verdict == v; }));
    };
    const std::size_t failed = count(Verdict::Fail);
    const std::size_t warnings = count(Verdict::Warning);
    text += "fwload: ";
    text += failed > 0 ? Plural(failed, "check failed", "checks failed") : "no check failed";
    text += warnings > 0 ? ", " + Plural(warnings, "warning", "warnings") + "\n" : "\n";
    return text;
}

std::string DoctorJsonLines(const std::vector<CheckResult>& results) {
    std::string lines;
    for (const CheckResult& r : results) {
        JsonObject event;
        event.Text("event", "check")
            .Maybe("port", r.port)
            .Text("check", r.check)
            .Text("result", VerdictName(r.verdict))
            .Text("finding", r.finding)
            .Maybe("fix", r.fix.empty() ? std::nullopt : std::optional(r.fix));
        if (r.check == "port-holders") {
            event.Raw("held_by", HoldersJson(r.heldBy));
        }
        lines += event.Str() + "\n";
    }
    return lines;
}

int DoctorExitStatus(const std::vector<CheckResult>& results) {
    return std::any_of(results.begin(), results.end(),
                       [](const CheckResult& r) { return r.verdict == Verdict::Fail; })
               ? EXIT_CHECK_FAILED
               : EXIT_UPDATED;
}

} // namespace fwcli::doctor
