#include "cli/report/json_events.h"

#include <cstdio>

#include "cli/events/device_model.h"
#include "cli/files/file_check.h"

namespace fwcli {

void PrintJsonLine(const JsonObject& object) {
    std::fputs((object.Str() + "\n").c_str(), stdout);
    std::fflush(stdout);
}

namespace {

std::string JsonArray(const std::vector<std::string>& texts) {
    std::string array = "[";
    for (const std::string& text : texts) {
        array += (array.size() > 1 ? "," : "") + JsonString(text);
    }
    return array + "]";
}

} // namespace

std::string HoldersJson(const std::vector<fwlinux::PortHolder>& holders) {
    std::string json = "[";
    for (const fwlinux::PortHolder& holder : holders) {
        json +=
            (json.size() > 1 ? "," : "") +
            JsonObject().Number("pid", std::int64_t{holder.pid}).Maybe("name", holder.name).Str();
    }
    return json + "]";
}

JsonEvents::JsonEvents(const std::string& port, Mode mode, bool filesOnly, TrustCheck trust)
    : mode_(mode), filesOnly_(filesOnly), trust_(trust) {
    if (!port.empty()) {
        port_ = port;
    }
}

JsonObject JsonEvents::Event(const char* name) const {
    JsonObject object;
    object.Text("event", name).Maybe("port", port_);
    return object;
}

void JsonEvents::OnConnected(const ConnectedDevice& device) {
    port_ = device.port;
    // "model" stays as scripts know it; a station shows the model as the device names
    // itself and what it takes.
    std::vector<std::string> takes;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (device.Takes(kind)) {
            takes.push_back(KindOption(static_cast<Kind>(kind)));
        }
    }
    PrintJsonLine(Event("connected")
                      .Text("model", ModelShown(device))
                      .Maybe("model_name", ModelName(device))
                      .Raw("takes", JsonArray(takes)));
}

void JsonEvents::OnFileChecked(const FileCheck& check) {
    firmwareGiven_ = firmwareGiven_ || check.kind == FIRMWARE;
    JsonObject object = Event("file");
    object.Text("kind", KindOption(check.kind))
        .Path("path", check.path)
        .Bool("accepted", check.accepted);
    if (!check.accepted) {
        object.Text("reason", RefusalText(check));
    }
    PrintJsonLine(object);
}

void JsonEvents::OnSetApproval(const SetApproval& set) {
    std::vector<std::string> kinds;
    for (const Kind kind : set.kinds) {
        kinds.push_back(KindOption(kind));
    }
    PrintJsonLine(Event("set")
                      .Text("name", set.name)
                      .Text("version", set.version)
                      .Text("key_id", set.keyId)
                      .Path("manifest", set.manifest)
                      .Raw("kinds", JsonArray(kinds)));
}

void JsonEvents::OnFileStart(Kind kind, std::uint64_t bytes) {
    PrintJsonLine(Event("file-start")
                      .Text("kind", KindOption(kind))
                      .Number("bytes", static_cast<std::int64_t>(bytes)));
}

void JsonEvents::OnProgress(const ProgressReport& progress) {
    PrintJsonLine(Event("progress")
                      .Text("kind", KindOption(progress.kind))
                      .Number("percent", static_cast<std::int64_t>(progress.percent))
                      .Number("bytes", static_cast<std::int64_t>(progress.bytesDone))
                      .Number("total", static_cast<std::int64_t>(progress.bytesTotal))
                      .Number("rate", progress.bytesPerSecond));
}

void JsonEvents::OnStatusLine(const std::string& line) {
    PrintJsonLine(Event("status").Text("line", line));
}

void JsonEvents::OnMessage(const std::string& text) {
    PrintJsonLine(Event("message").Text("text", text));
}

void JsonEvents::OnError(const std::string& text) {
    PrintJsonLine(Event("error").Text("message", text));
}

void JsonEvents::OnResult(const RunResult& result) {
    JsonObject object = Event("result");
    object.Text("outcome", result.outcome)
        .Number("status", static_cast<std::int64_t>(result.status));
    if (!result.reason.empty()) {
        object.Text("reason", result.reason);
    }
    if (mode_ == Mode::Check && result.status == 0) {
        object.Raw("checked", JsonArray(CheckedNames(!filesOnly_, trust_)))
            .Raw("not_checked", JsonArray(NotCheckedNames(firmwareGiven_, !filesOnly_, trust_)));
    }
    PrintJsonLine(object);
}

} // namespace fwcli
