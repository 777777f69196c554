// A run as JSON Lines on standard output: one event a line, each naming its port so that
// the output of several devices can be told apart. The schema is
// docs/fwload-events.schema.json.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "cli/report/json_writer.h"
#include "platform/linux/port_holders.h"

namespace fwcli {

// Prints the object as one line on standard output, at once.
void PrintJsonLine(const JsonObject& object);

// Who holds a port: [{"pid":4242,"name":"fwload"}, ...], a name null where /proc hides it.
std::string HoldersJson(const std::vector<fwlinux::PortHolder>& holders);

class JsonEvents final : public RunListener {
public:
    // `port`: the port asked for with --port; empty: not known until a device answers.
    // With --check a success says what was checked and what could not be.
    // `filesOnly`: a --check of the files alone (--files-only), which asks no device.
    // `trust`: what vouches for the files, which a --check names among what it checked.
    JsonEvents(const std::string& port, Mode mode, bool filesOnly = false,
               TrustCheck trust = TrustCheck::None);

    void OnConnected(const ConnectedDevice& device) override;
    void OnFileChecked(const FileCheck& check) override;
    void OnSetApproval(const SetApproval& set) override;
    void OnFileStart(Kind kind, std::uint64_t bytes) override;
    void OnProgress(const ProgressReport& progress) override;
    void OnStatusLine(const std::string& line) override;
    void OnMessage(const std::string& text) override;
    void OnError(const std::string& text) override;
    void OnResult(const RunResult& result) override;

private:
    JsonObject Event(const char* name) const;

    std::optional<std::string> port_;
    Mode mode_;
    bool filesOnly_;
    TrustCheck trust_;
    bool firmwareGiven_ = false;
};

} // namespace fwcli
