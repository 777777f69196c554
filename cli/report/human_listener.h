// A run as a person at a terminal sees it: the device, the files and the updater's lines and
// progress on standard output, message boxes and errors on standard error.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "cli/report/progress_display.h"
#include "cli/run/run_listener.h"

namespace fwcli {

// "fwload: text" on standard error, one line: its control characters (a file name's
// escape sequence or line break) are shown as \xNN, never obeyed by the terminal.
void Say(const std::string& text);
// The same for a text of several lines, as a message box has them: the lines after the
// first are indented under it.
void SayLines(const std::string& text);

class HumanListener final : public RunListener {
public:
    // With --probe a connection is the whole answer, printed as "PORT MODEL"; otherwise the
    // device and each kind's file are shown once it is connected. With --check a success
    // is said, with what it could not check.
    // `filesOnly`: a --check of the files alone (--files-only).
    explicit HumanListener(Mode mode, bool filesOnly = false);

    void OnConnected(const ConnectedDevice& connected) override;
    void OnFileChecked(const FileCheck& check) override;
    void OnFileStart(Kind kind, std::uint64_t bytes) override;
    void OnProgress(const ProgressReport& progress) override;
    void OnStatusLine(const std::string& line) override;
    void OnMessage(const std::string& text) override;
    void OnError(const std::string& text) override;
    void OnResult(const RunResult& result) override;

private:
    Mode mode_;
    bool filesOnly_;
    ProgressDisplay display_;
    bool firmwareGiven_ = false;
    // The path of each kind's file that passed its check, shown once a device is connected.
    std::array<std::optional<std::string>, KIND_COUNT> accepted_;
};

} // namespace fwcli
