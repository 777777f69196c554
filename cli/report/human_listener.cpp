#include "cli/report/human_listener.h"

#include <filesystem>
#include <unistd.h>

#include "cli/events/device_model.h"
#include "cli/files/file_check.h"
#include "cli/report/say.h"
#include "cli/report/terminal_text.h"
#include "platform/afx/afxwin.h"
#include "transfer/update_kinds.h"

namespace fwcli {
namespace {

// The window's log line of each kind's chosen file; the window has none for a settings
// file, the shell says which it took all the same.
std::string FileLineLabel(int kind) {
    const LPCTSTR label = UPDATE_KINDS[kind].fileLineLabel;
    return label != nullptr ? AsciiText(label) : "WiFi Settings  : ";
}

// A file's name as the window's log shows it: a byte that is not UTF-8 as U+FFFD.
std::string NameShown(const std::string& path) {
    return CString::FromPathBytes(std::filesystem::path(path).filename().string()).ToUtf8();
}

} // namespace

HumanListener::HumanListener(Mode mode, bool filesOnly, TrustCheck trust)
    : mode_(mode), filesOnly_(filesOnly), trust_(trust),
      display_(stdout, ::isatty(STDOUT_FILENO) != 0) {}

void HumanListener::OnConnected(const ConnectedDevice& connected) {
    const std::string& port = connected.port;
    const std::string model = ModelShown(connected);
    if (mode_ == Mode::Probe) {
        std::printf("%s %s\n", TerminalText(port).c_str(), TerminalText(model).c_str());
        std::fflush(stdout);
        return;
    }
    if (mode_ == Mode::UdevRule) {
        return; // standard output carries the rule alone
    }
    // As the window's log begins: the device, then the file chosen for each kind.
    const std::string device = model == OTHER_MODEL    ? "A device that is not a PX41DN"
                               : model == UNTOLD_MODEL ? "A device that has not told its model"
                                                       : TerminalText(model);
    display_.Line(device + " is connected on " + TerminalText(port) + ".");
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (accepted_[kind]) {
            display_.Line(FileLineLabel(kind) + TerminalText(NameShown(*accepted_[kind])));
        }
    }
    for (const std::string& line : setLines_) {
        display_.Line(line);
    }
    setLines_.clear();
    connected_ = true;
}

void HumanListener::OnSetApproval(const SetApproval& set) {
    const std::string line = "Signed Set     : " + TerminalText(set.name + " " + set.version) +
                             " (key " + set.keyId + ")";
    // With the files: shown once a device is connected, as they are, or at once when no
    // device is asked for or it is connected already.
    if (connected_ || filesOnly_) {
        display_.Line(line);
    } else {
        setLines_.push_back(line);
    }
}

void HumanListener::OnFileChecked(const FileCheck& check) {
    firmwareGiven_ = firmwareGiven_ || check.kind == FIRMWARE;
    if (check.accepted) {
        accepted_[check.kind] = check.path;
    } else {
        accepted_[check.kind].reset();
        display_.Finish();
        // As the updater would: its box first, then the file and why on a line of its own.
        if (!check.box.empty()) {
            Say(check.box);
        }
        Say(check.reason);
    }
}

void HumanListener::OnFileStart(Kind kind, std::uint64_t) {
    // The progress lines name the file as its status line does.
    display_.StartFile(UPDATE_KINDS[kind].label);
}

void HumanListener::OnProgress(const ProgressReport& progress) {
    display_.Update(progress.percent, progress.bytesDone, progress.bytesTotal);
}

void HumanListener::OnStatusLine(const std::string& line) {
    display_.Line(TerminalText(line));
}

void HumanListener::OnMessage(const std::string& text) {
    display_.Finish();
    SayLines(text);
}

void HumanListener::OnError(const std::string& text) {
    display_.Finish();
    Say(text);
}

void HumanListener::OnResult(const RunResult& result) {
    display_.Finish();
    if (mode_ == Mode::Check && result.status == 0) {
        Say(CheckedSentence(!filesOnly_, trust_));
        if (const std::string unchecked = NotCheckedSentence(firmwareGiven_, !filesOnly_, trust_);
            !unchecked.empty()) {
            Say(unchecked);
        }
    }
}

} // namespace fwcli
