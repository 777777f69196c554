#include "cli/report/repeat_summary.h"

#include <algorithm>
#include <cstdio>

#include "cli/events/run_listener.h"
#include "cli/report/json_events.h"
#include "cli/report/terminal_text.h"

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

std::string RepeatSummary::Text() const {
    const int succeeded = static_cast<int>(devices_.size()) - failed();
    std::string text = "fwload: " + std::to_string(succeeded) + " device" +
                       (succeeded == 1 ? "" : "s") + " updated, " + std::to_string(failed()) +
                       " failed\n";
    for (const Device& d : devices_) {
        // Padded to their columns, however long: a port or serial is never cut.
        std::string port = TerminalText(d.port);
        std::string serial = d.serial ? TerminalText(*d.serial) : "-";
        port.resize(std::max<std::size_t>(port.size(), 24), ' ');
        serial.resize(std::max<std::size_t>(serial.size(), 20), ' ');
        text += "  " + port + " serial " + serial + " " + OutcomeName(d.status) + " (exit status " +
                std::to_string(d.status) + ")\n";
    }
    return text;
}

JsonObject RepeatSummary::Event() const {
    const int succeeded = static_cast<int>(devices_.size()) - failed();
    std::string list = "[";
    for (const Device& d : devices_) {
        JsonObject device;
        device.Text("port", d.port)
            .Maybe("serial", d.serial)
            .Text("outcome", OutcomeName(d.status))
            .Number("status", std::int64_t{d.status});
        list += (list.size() > 1 ? "," : "") + device.Str();
    }
    JsonObject event;
    event.Text("event", "summary")
        .Raw("port", "null")
        .Number("succeeded", std::int64_t{succeeded})
        .Number("failed", std::int64_t{failed()})
        .Raw("devices", list + "]");
    return event;
}

void RepeatSummary::Print(bool json) const {
    if (json) {
        PrintJsonLine(Event());
        return;
    }
    std::fputs(Text().c_str(), stderr);
    std::fflush(stderr);
}

} // namespace fwcli
