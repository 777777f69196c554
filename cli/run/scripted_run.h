// One run of the updater's dialog, unshown: driven as an operator drives the window (tick
// a kind, hand it its file as a picker would, press DOWNLOAD, press OK in each box) and
// heard through the updater's events, never by reading the window.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/events/updater_events.h"
#include "cli/files/file_check.h"
#include "cli/history/history_recorder.h"
#include "cli/run/event_relay.h"
#include "cli/run/run_files.h"
#include "cli/sets/checked_bytes_admission.h"
#include "cli/sets/run_trust.h"

class CfwloadDlg;

namespace fwcli {

// The exit status and, when it is not a success, why.
struct Ending {
    int status;
    std::string reason;
};

class ScriptedRun {
public:
    // `files`: the files as their check found them, held open; with --repeat each device
    // checks them anew. `trust`: what the run trusts, for those checks.
    ScriptedRun(const Command& command, const RunTrust& trust, RunListener& listener,
                HistoryRecorder* history, RunFiles files);
    ~ScriptedRun();
    ScriptedRun(const ScriptedRun&) = delete;
    ScriptedRun& operator=(const ScriptedRun&) = delete;

    // Creates the dialog, unshown; false when it cannot be.
    bool Open();
    // EXIT's way: from here on nothing more is written to the device.
    void Close();

    // Until a device answers, the limit passes (none: without a limit) or a signal comes;
    // whether one answered.
    bool WaitForDevice(std::optional<std::chrono::seconds> limit);
    // The device identified, as the updater told it, until it is gone.
    const std::optional<ConnectedDevice>& Device() const { return relay_.device(); }
    // Everything of one run on the device that answered: announced, the files checked
    // anew with --repeat, the set checked for its model, each kind ticked and given its
    // file, DOWNLOAD, the run's end.
    Ending RunOnConnected();
    // The next device: nothing of the last run counts.
    void ForgetRun() {
        relay_.ForgetRun();
        signalNoted_ = false;
    }

    // The event loop runs until the condition holds or the time is up; the updater's events
    // are told meanwhile.
    bool RunUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 2);

    // Tells the result; its exit status.
    int Report(const Ending& ending);
    Ending Fail(int status, const std::string& why);
    Ending Stopped(int signal);

    HistoryRecorder* history() const { return history_; }

private:
    Ending CheckFilesForThisDevice();
    Ending Choose(Kind kind);
    Ending Download();
    std::optional<std::string> FileChangedSinceChecked() const;
    bool LetRunEnd(int signal);
    void Pump();

    const Command& command_;
    const RunTrust& trust_;
    RunListener& listener_;
    HistoryRecorder* history_;
    RunFiles files_;
    // Before the dialog: its worker tells here until the dialog is gone.
    UpdaterEvents events_;
    EventRelay relay_;
    std::unique_ptr<CfwloadDlg> dialog_;
    // While a run whose files a set vouches for goes on: its kinds' bytes as checked.
    std::unique_ptr<CheckedBytesAdmission> admission_;
    bool signalNoted_ = false;
};

} // namespace fwcli
