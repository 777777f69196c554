// A run as a person at a terminal sees it: the device, the files and the updater's lines and
// progress on standard output, message boxes and errors on standard error.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "cli/report/progress_display.h"

namespace fwcli {

class HumanListener final : public RunListener {
public:
    // With --probe a connection is the whole answer, printed as "PORT MODEL"; otherwise the
    // device and each kind's file are shown once it is connected. With --check a success
    // is said, with what it could not check.
    // `filesOnly`: a --check of the files alone (--files-only). `trust`: what vouches for
    // the files, which a --check says it checked.
    explicit HumanListener(Mode mode, bool filesOnly = false, TrustCheck trust = TrustCheck::None);

    void OnConnected(const ConnectedDevice& connected) override;
    void OnFileChecked(const FileCheck& check) override;
    void OnSetApproval(const SetApproval& set) override;
    void OnFileStart(Kind kind, std::uint64_t bytes) override;
    void OnProgress(const ProgressReport& progress) override;
    void OnStatusLine(const std::string& line) override;
    void OnMessage(const std::string& text) override;
    void OnError(const std::string& text) override;
    void OnResult(const RunResult& result) override;

private:
    Mode mode_;
    bool filesOnly_;
    TrustCheck trust_;
    ProgressDisplay display_;
    bool firmwareGiven_ = false;
    // The path of each kind's file that passed its check, shown once a device is connected.
    std::array<std::optional<std::string>, KIND_COUNT> accepted_;
    // The sets that vouch for the files, in the lines shown: told once it is connected, or
    // at once when it is.
    std::vector<std::string> setLines_;
    bool connected_ = false;
};

} // namespace fwcli
