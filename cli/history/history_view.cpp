#include "cli/history/history_view.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/history/history.h"
#include "cli/report/json_events.h"
#include "cli/report/say.h"
#include "cli/report/terminal_text.h"

namespace fwcli {
namespace {

std::string Optional(const std::optional<std::string>& text) {
    return text ? *text : "?";
}

// An empty text is one not recorded: null in JSON.
std::optional<std::string> Recorded(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

JsonObject RecordJson(const HistoryRecord& r) {
    std::string files = "[";
    for (const HistoryFile& f : r.files) {
        files += (files.size() > 1 ? "," : "") +
                 HistoryFileJson(KindOption(f.kind), f.path, f.size, f.sha256, f.bytesSent, f.set);
    }
    files += "]";
    JsonObject object;
    object.Text("event", "history")
        .Maybe("port", Recorded(r.port))
        .Number("id", r.id)
        .Maybe("uuid", Recorded(r.uuid))
        .Maybe("bench", Recorded(r.bench))
        .Maybe("operator", Recorded(r.operatorName))
        .Text("started", r.started)
        .Text("ended", r.ended)
        .Maybe("model", Recorded(r.model))
        .Maybe("usb_vendor", r.usbVendor)
        .Maybe("usb_product", r.usbProduct)
        .Maybe("usb_serial", r.usbSerial)
        .Raw("files", files)
        .Text("outcome", r.outcome)
        .Number("status", std::int64_t{r.status});
    if (!r.reason.empty()) {
        object.Text("reason", r.reason);
    }
    return object;
}

// Every text of a record as a terminal shows it: a name's escape sequence or line break
// can neither act on the terminal nor split the record.
void PrintRecord(const HistoryRecord& r) {
    const auto shown = [](const std::string& text) { return TerminalText(text); };
    std::printf("#%lld  %s .. %s  %s  %s (exit status %d)\n", static_cast<long long>(r.id),
                shown(r.started).c_str(), shown(r.ended).c_str(),
                r.port.empty() ? "-" : shown(r.port).c_str(), shown(r.outcome).c_str(), r.status);
    if (!r.model.empty()) {
        std::printf("  model %s", shown(r.model).c_str());
        if (r.usbVendor) {
            std::printf(", USB %s:%s, serial %s", shown(*r.usbVendor).c_str(),
                        shown(Optional(r.usbProduct)).c_str(),
                        shown(Optional(r.usbSerial)).c_str());
        }
        std::printf("\n");
    }
    // Runs recorded before the site have none of these.
    if (!r.uuid.empty()) {
        std::printf("  uuid %s, bench %s, operator %s\n", shown(r.uuid).c_str(),
                    shown(Recorded(r.bench).value_or("?")).c_str(),
                    shown(Recorded(r.operatorName).value_or("?")).c_str());
    }
    for (const HistoryFile& f : r.files) {
        std::printf("  %-8s  %s\n", KindOption(f.kind), shown(f.path).c_str());
        std::printf("            %s bytes, %llu sent, sha256 %s\n",
                    f.size ? std::to_string(*f.size).c_str() : "?",
                    static_cast<unsigned long long>(f.bytesSent),
                    shown(Optional(f.sha256)).c_str());
        if (f.set) {
            std::printf("            set %s %s, key %s\n", shown(f.set->name).c_str(),
                        shown(f.set->version).c_str(), shown(f.set->keyId).c_str());
        }
    }
    if (!r.reason.empty()) {
        // A message box's lines stay lines, under the first.
        std::printf("  reason: %s\n", TerminalLines(r.reason, "          ").c_str());
    }
}

} // namespace

std::string HistoryFileJson(std::string_view kind, const std::string& path,
                            const std::optional<std::uint64_t>& size,
                            const std::optional<std::string>& sha256, std::uint64_t bytesSent,
                            const std::optional<HistorySet>& set) {
    JsonObject file;
    file.Text("kind", kind).Path("path", path);
    if (size) {
        file.Number("size", static_cast<std::int64_t>(*size));
    } else {
        file.Raw("size", "null");
    }
    file.Maybe("sha256", sha256).Number("bytes_sent", static_cast<std::int64_t>(bytesSent));
    file.Raw("set", set ? JsonObject()
                              .Text("name", set->name)
                              .Text("version", set->version)
                              .Text("key_id", set->keyId)
                              .Str()
                        : "null");
    return file.Str();
}

int ShowHistory(const Command& command) {
    HistoryStore store(DefaultHistoryPath());
    std::string error;
    // With --serial, --limit counts that device's runs.
    const std::string& serial = command.site.serial;
    const auto records =
        store.Read(command.service.limit,
                   serial.empty() ? std::nullopt : std::optional<std::string>(serial), error);
    if (!records) {
        if (command.service.json) {
            PrintJsonLine(
                JsonObject().Text("event", "error").Raw("port", "null").Text("message", error));
        }
        Say("cannot read the history: " + error);
        return EXIT_DOWNLOAD_FAILED;
    }
    for (const HistoryRecord& record : *records) {
        if (command.service.json) {
            PrintJsonLine(RecordJson(record));
        } else {
            PrintRecord(record);
        }
    }
    if (records->empty() && !command.service.json) {
        const std::string of = serial.empty() ? "" : " of serial " + TerminalText(serial);
        std::printf("No updates%s recorded in %s.\n", of.c_str(),
                    TerminalText(store.Path().string()).c_str());
    }
    std::fflush(stdout);
    return EXIT_UPDATED;
}

} // namespace fwcli
