#include "cli/report/repeat_summary.h"

#include <cstdio>

#include "cli/report/json_events.h"
#include "cli/report/terminal_text.h"
#include "cli/run/run_listener.h"

namespace fwcli {

void RepeatSummary::Add(const std::string& port, const std::optional<std::string>& serial,
                        int status) {
    devices_.push_back({port, serial, status});
}

int RepeatSummary::failed() const {
    int count = 0;
    for (const Device& device : devices_) {
        count += device.status != 0 ? 1 : 0;
    }
    return count;
}

void RepeatSummary::Print(bool json) const {
    const int succeeded = static_cast<int>(devices_.size()) - failed();
    if (json) {
        std::string list = "[";
        for (const Device& d : devices_) {
            JsonObject device;
            device.Text("port", d.port)
                .Maybe("serial", d.serial)
                .Text("outcome", OutcomeName(d.status))
                .Number("status", std::int64_t{d.status});
            list += (list.size() > 1 ? "," : "") + device.Str();
        }
        PrintJsonLine(JsonObject()
                          .Text("event", "summary")
                          .Raw("port", "null")
                          .Number("succeeded", std::int64_t{succeeded})
                          .Number("failed", std::int64_t{failed()})
                          .Raw("devices", list + "]"));
        return;
    }
    std::fprintf(stderr, "fwload: %d device%s updated, %d failed\n", succeeded,
                 succeeded == 1 ? "" : "s", failed());
    for (const Device& d : devices_) {
        std::fprintf(stderr, "  %-24s serial %-20s %s (exit status %d)\n",
                     TerminalText(d.port).c_str(), d.serial ? TerminalText(*d.serial).c_str() : "-",
                     OutcomeName(d.status).c_str(), d.status);
    }
    std::fflush(stderr);
}

} // namespace fwcli
