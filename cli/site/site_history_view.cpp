/*
 * Turns one run read from the site into either a JSON history event or an indented block of
 * terminal text. The JSON side reuses the local history's file writer, so a file has the same
 * fields in both histories. The text side escapes each stored string before laying it out, and
 * shows "?" or "-" for what was not recorded.
 */
#include "cli/site/site_history_view.h"

#include <algorithm>
#include <optional>

#include "cli/history/history_view.h"
#include "cli/report/terminal_text.h"

namespace fwcli {
namespace {

// The run keeps an unknown port or model as an empty string; as an empty optional it reaches Maybe
// as a missing value instead of as "".
std::optional<std::string> NoneIfEmpty(const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

std::string FilesJson(const fwsite::SiteRun& run) {
    std::string files = "[";
    for (const fwsite::SiteFile& f : run.files) {
        // HistoryFileJson takes the local history's set type, so the site's set is copied into
        // one; a file without a set passes nullopt.
        const std::optional<HistorySet> set =
            f.set ? std::optional(HistorySet{f.set->name, f.set->version, f.set->keyId})
                  : std::nullopt;
        files += (files.size() > 1 ? "," : "") +
                 HistoryFileJson(f.kind, f.name, f.size, f.sha256, f.bytesSent, set);
    }
    return files + "]";
}

} // namespace

JsonObject SiteRunJson(const fwsite::SiteRun& run) {
    JsonObject object;
    object.Text("event", "history")
        .Maybe("port", NoneIfEmpty(run.port))
        .Text("uuid", run.uuid)
        .Text("bench", run.bench)
        .Text("operator", run.operatorName)
        .Text("started", run.started)
        .Text("ended", run.ended)
        .Maybe("model", NoneIfEmpty(run.model))
        .Maybe("serial", run.serial)
        .Raw("files", FilesJson(run))
        .Text("outcome", run.outcome)
        .Number("status", std::int64_t{run.exitStatus});
    if (!run.reason.empty()) {
        object.Text("reason", run.reason);
    }
    object.Text("sent_by", run.sentBy);
    return object;
}

std::string SiteRunText(const fwsite::SiteRun& run) {
    const auto shown = [](const std::string& text) { return TerminalText(text); };
    std::string text = shown(run.uuid) + "  " + shown(run.started) + " .. " + shown(run.ended) +
                       "  " + (run.port.empty() ? "-" : shown(run.port)) + "  " +
                       shown(run.outcome) + " (exit status " + std::to_string(run.exitStatus) +
                       ")\n";
    text += "  bench " + shown(run.bench) + ", operator " +
            (run.operatorName.empty() ? "?" : shown(run.operatorName)) + ", sent by " +
            shown(run.sentBy) + "\n";
    // The line is dropped only when both are unknown. With no model but serial A7 it reads "model
    // ?, serial A7".
    if (!run.model.empty() || run.serial) {
        text += "  model " + (run.model.empty() ? "?" : shown(run.model)) + ", serial " +
                (run.serial ? shown(*run.serial) : "?") + "\n";
    }
    for (const fwsite::SiteFile& f : run.files) {
        std::string kind = shown(f.kind);
        // Pads to eight columns, and the max keeps resize from cutting a longer kind. Two spaces,
        // eight columns and two more put the name at column 12, where the lines below it start as
        // well.
        kind.resize(std::max<std::size_t>(kind.size(), 8), ' ');
        text += "  " + kind + "  " + shown(f.name) + "\n";
        text += "            " + (f.size ? std::to_string(*f.size) : "?") + " bytes, " +
                std::to_string(f.bytesSent) + " sent, sha256 " +
                (f.sha256 ? shown(*f.sha256) : "?") + "\n";
        if (f.set) {
            text += "            set " + shown(f.set->name) + " " + shown(f.set->version) +
                    ", key " + shown(f.set->keyId) + "\n";
        }
    }
    // The indent of ten spaces is the width of "  reason: ", so further lines stand under the
    // first one's text.
    if (!run.reason.empty()) {
        // A message box's lines stay lines, under the first.
        text += "  reason: " + TerminalLines(run.reason, "          ") + "\n";
    }
    return text;
}

} // namespace fwcli
