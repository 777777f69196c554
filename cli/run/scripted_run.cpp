#include "cli/run/scripted_run.h"

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "app/fwloaddlg.h"
#include "cli/events/device_model.h"
#include "cli/events/stop_signals.h"
#include "cli/exit_status.h"
#include "cli/ports/udev_rule.h"
#include "cli/run/run_files.h"
#include "platform/afx/automation.h"
#include "platform/linux/modem_manager_check.h"

namespace fwcli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int LOOP_SLICE_MS = 1000;

int ExitStatusOf(const RunEnd& end) {
    switch (end.outcome) {
    case RunOutcome::Succeeded:
        return EXIT_UPDATED;
    case RunOutcome::Aborted: // a prompt, a refused file, or a kind the device does not take
        return end.endedBy && end.endedBy->outcome == FileOutcome::NotTaken ? EXIT_KIND_NOT_TAKEN
                                                                            : EXIT_FILE_REFUSED;
    case RunOutcome::Failed:
    case RunOutcome::Stopped:
        break;
    }
    return EXIT_DOWNLOAD_FAILED;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "SIGTERM";
    }
}

} // namespace

ScriptedRun::ScriptedRun(const Command& command, const RunTrust& trust, RunListener& listener,
                         HistoryRecorder* history, RunFiles files)
    : command_(command), trust_(trust), listener_(listener), history_(history),
      files_(std::move(files)), relay_(listener, files_.paths) {}

ScriptedRun::~ScriptedRun() {
    Close();
}

bool ScriptedRun::Open() {
    // As an operator does: every box is read (its event has told it) and closed with OK.
    automation::SetMessageBoxAnswerer(
        [](const automation::MessageBoxSeen&) { return std::optional<int>(IDOK); });
    dialog_ = std::make_unique<CfwloadDlg>();
    if (!dialog_->Create(IDD_FWLOAD_DIALOG)) {
        dialog_.reset();
        return false;
    }
    dialog_->SetUpdaterListener(&events_);
    return true;
}

void ScriptedRun::Close() {
    if (dialog_ != nullptr) {
        if (::IsWindow(dialog_->GetSafeHwnd())) {
            automation::Click(*dialog_, IDC_EXIT);
        }
        dialog_.reset();
    }
    // The dialog's worker is gone with it: nothing asks the admission any more.
    if (admission_ != nullptr) {
        SetFileAdmission(nullptr);
        admission_.reset();
    }
}

void ScriptedRun::Pump() {
    for (const UpdaterEvent& event : events_.Take()) {
        relay_.Apply(event);
    }
}

bool ScriptedRun::RunUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs) {
    return automation::RunUntil(
        [&] {
            Pump();
            return condition();
        },
        timeoutMs, pollMs);
}

int ScriptedRun::Report(const Ending& ending) {
    listener_.OnResult(MakeResult(ending.status, ending.reason, command_.mode == Mode::Update));
    return ending.status;
}

Ending ScriptedRun::Fail(int status, const std::string& why) {
    listener_.OnError(why);
    return {status, why};
}

Ending ScriptedRun::Stopped(int signal) {
    Close();
    return Fail(ExitStatusForSignal(signal), std::string("stopped by ") + SignalName(signal) +
                                                 "; nothing more was written to the device");
}

bool ScriptedRun::WaitForDevice(std::optional<std::chrono::seconds> limit) {
    const auto until = limit ? Clock::now() + *limit : Clock::time_point::max();
    while (Clock::now() < until) {
        RunUntil([this] { return StopSignal() != 0 || Device().has_value(); }, LOOP_SLICE_MS);
        if (StopSignal() != 0) {
            return false;
        }
        if (Device()) {
            return true;
        }
    }
    return false;
}

Ending ScriptedRun::RunOnConnected() {
    // A warning about ModemManager comes before the report or the update it concerns.
    while (StopSignal() == 0 && fwlinux::ModemManagerCheckPending()) {
        RunUntil([] { return StopSignal() != 0 || !fwlinux::ModemManagerCheckPending(); },
                 LOOP_SLICE_MS);
    }
    if (const int signal = StopSignal(); signal != 0) {
        return Stopped(signal);
    }
    if (!Device()) {
        return Fail(EXIT_DOWNLOAD_FAILED, "the device went away before anything was sent");
    }
    const ConnectedDevice device = *Device();
    listener_.OnConnected(device);
    if (command_.mode == Mode::Probe) {
        return {EXIT_UPDATED, ""};
    }
    if (command_.mode == Mode::UdevRule) {
        // It says itself on standard error why there is no rule.
        return {PrintUdevRule(device.port), ""};
    }
    if (command_.service.repeat) {
        if (Ending ending = CheckFilesForThisDevice(); ending.status != EXIT_UPDATED) {
            return ending;
        }
    }
    // Before anything is ticked: a set for another model sends it nothing.
    if (auto refusal = CheckFilesForModel(files_, ModelName(device), listener_)) {
        return {EXIT_SET_REFUSED, *refusal};
    }
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (files_.paths[kind].empty()) {
            continue;
        }
        if (Ending ending = Choose(static_cast<Kind>(kind)); ending.status != EXIT_UPDATED) {
            return ending;
        }
    }
    if (command_.mode == Mode::Check) {
        return {EXIT_UPDATED, ""};
    }
    return Download();
}

// The files may have changed since the last device: each device gets them as they are
// when it comes, checked and described before anything is sent to it.
Ending ScriptedRun::CheckFilesForThisDevice() {
    files_ = CheckRunFiles(command_, trust_, history_, listener_);
    relay_.SetFiles(files_.paths);
    if (files_.refusal) {
        return {files_.status, *files_.refusal};
    }
    return {EXIT_UPDATED, ""};
}

Ending ScriptedRun::Choose(Kind kind) {
    const ConnectedDevice& device = *Device();
    if (!device.Takes(kind)) {
        return Fail(EXIT_KIND_NOT_TAKEN, "the connected device " + DeviceIs(device) +
                                             ": it does not take --" + KindOption(kind) +
                                             " updates");
    }
    const std::string& path = files_.paths[kind];
    const auto checked = std::ranges::find_if(
        files_.checked, [kind](const CheckedFile& file) { return file.check.kind == kind; });
    if (checked == files_.checked.end() || checked->file == nullptr) {
        return Fail(EXIT_FILE_REFUSED, path + ": the file was not checked");
    }
    const UpdateKindInfo& controls = UPDATE_KINDS[kind];
    automation::Tick(*dialog_, controls.checkBoxId);
    // The checked file itself, through its open descriptor, with the name it was given: the
    // name rule and the log go by the name, the transfer reads the file that was checked.
    automation::ClearFilePickersSeen();
    automation::QueueFileHandedToPicker(
        checked->file->ReopenPath(),
        std::filesystem::path(checked->check.path).filename().string());
    automation::Click(*dialog_, controls.browseButtonId);
    const auto pickers = automation::FilePickersSeen();
    if (pickers.empty() || !pickers.back().accepted) {
        const std::string why = "the file picker did not take " + path;
        listener_.OnFileChecked({kind, path, false, {}, why});
        return {EXIT_FILE_REFUSED, why};
    }
    return {EXIT_UPDATED, ""};
}

Ending ScriptedRun::Download() {
    Pump();
    if (!Device()) {
        return Fail(EXIT_DOWNLOAD_FAILED, "the update did not start: the device went away");
    }
    if (trust_.check != TrustCheck::None) {
        if (const auto changed = FileChangedSinceChecked()) {
            return Fail(EXIT_SET_REFUSED, *changed + ": the file was written to after its check "
                                                     "against the set; nothing was sent");
        }
        // Installed before the last one goes, so that none is ever left dangling.
        auto admission = std::make_unique<CheckedBytesAdmission>(files_.checked);
        SetFileAdmission(admission.get());
        admission_ = std::move(admission);
    }
    automation::Click(*dialog_, IDC_DOWNLOAD);
    // The press tells its run's start at once, or started none.
    Pump();
    if (!relay_.runStarted()) {
        return Fail(EXIT_DOWNLOAD_FAILED, "the update did not start: DOWNLOAD was not enabled");
    }
    while (!relay_.runEnd()) {
        if (const int signal = StopSignal(); signal != 0 && !LetRunEnd(signal)) {
            return Stopped(signal);
        }
        RunUntil(
            [this] {
                return relay_.runEnd().has_value() ||
                       (StopSignal() != 0 && !(relay_.lastPacketAccepted() && signalNoted_));
            },
            LOOP_SLICE_MS);
    }
    if (admission_ != nullptr) {
        if (const std::optional<std::string> refused = admission_->Refused()) {
            return Fail(EXIT_SET_REFUSED, *refused + ": the file changed after its check against "
                                                     "the set; it was not sent");
        }
    }
    return {ExitStatusOf(*relay_.runEnd()), relay_.Reason()};
}

// A set vouches for the bytes it was checked against: a file written to since is not sent.
std::optional<std::string> ScriptedRun::FileChangedSinceChecked() const {
    for (const CheckedFile& file : files_.checked) {
        if (file.file == nullptr || file.file->Identity() != file.identity) {
            return file.check.path;
        }
    }
    return std::nullopt;
}

// Once the device has accepted the last packet, stopping would only hide the outcome:
// what is left are the closing pauses, and nothing more is written.
bool ScriptedRun::LetRunEnd(int signal) {
    if (relay_.lastPacketAccepted() && signalNoted_) {
        return true;
    }
    Pump();
    if (!relay_.lastPacketAccepted()) {
        return false;
    }
    signalNoted_ = true;
    listener_.OnError(std::string(SignalName(signal)) +
                      " came after the device had accepted the last packet: the run ends "
                      "as it is");
    return true;
}

} // namespace fwcli
