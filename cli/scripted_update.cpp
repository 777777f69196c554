#include "cli/scripted_update.h"

#include <csignal>
#include <chrono>
#include <memory>
#include <optional>
#include <unistd.h>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "cli/connected_device.h"
#include "cli/exit_status.h"
#include "cli/file_check.h"
#include "cli/history_recorder.h"
#include "cli/human_listener.h"
#include "cli/json_events.h"
#include "cli/log_follower.h"
#include "cli/port_check.h"
#include "cli/repeat_summary.h"
#include "cli/stop_signals.h"
#include "cli/udev_rule.h"
#include "cli/usb_identity.h"
#include "cli/worker_events.h"
#include "platform/afx/automation.h"
#include "platform/win32/modem_manager_check.h"
#include "platform/win32/serialcomm_map.h"
#include "transfer/progress_percent.h"
#include "transfer/transfer_state.h"

namespace fwcli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the shell looks at the dialog: often enough for a smooth bar, rarely enough
// to cost nothing next to the transfer.
constexpr auto FOLLOW_PERIOD = std::chrono::milliseconds(50);
constexpr int LOOP_SLICE_MS = 1000;
// A run reports its end just after it clears g_downloading; a press of DOWNLOAD that
// started no run reports nothing.
constexpr int RUN_END_GRACE_MS = 2000;

struct KindControls {
    int check;
    int browse;
};

constexpr std::array<KindControls, KIND_COUNT> kControls{{
    {IDC_CHECK_FIRMWARE, IDC_BROWSE_FIRMWARE},
    {IDC_CHECK_VOICE, IDC_BROWSE_VOICE},
    {IDC_CHECK_DATABASE, IDC_BROWSE_DATABASE},
    {IDC_CHECK_RADAR, IDC_BROWSE_RADAR},
    {IDC_CHECK_WIFI, IDC_BROWSE_WIFI},
}};

int ExitStatusOf(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Succeeded:
        return EXIT_UPDATED;
    case RunOutcome::Aborted: // a prompt or a refused file
        return EXIT_FILE_REFUSED;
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

std::string NormalisedBoxText(const CString& text) {
    std::string out;
    for (const char c : text.ToUtf8()) {
        if (c != '\r') {
            out += c;
        }
    }
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

// Tells each file's check; the first refusal, as the run's reason.
std::optional<std::string> ReportChecks(const std::vector<CheckedFile>& checked,
                                        RunListener& listener) {
    std::optional<std::string> refusal;
    for (const CheckedFile& file : checked) {
        listener.OnFileChecked(file.check);
        if (!file.check.accepted && !refusal) {
            refusal = RefusalText(file.check);
        }
    }
    return refusal;
}

// The exit status and, when it is not a success, why.
struct Ending {
    int status;
    std::string reason;
};

class ScriptedRun {
public:
    ScriptedRun(const Command& command, RunListener& listener, HistoryRecorder* history)
        : command_(command), listener_(listener), history_(history) {}

    int Execute() {
        automation::SetMessageBoxAnswerer(
            [this](const automation::MessageBoxSeen& box) { return AnswerBox(box); });
        dialog_ = std::make_unique<CfwloadDlg>();
        if (!dialog_->Create(IDD_FWLOAD_DIALOG)) {
            return Report({EXIT_DOWNLOAD_FAILED, "cannot create the updater's dialog"});
        }
        dialog_->SetDownloadListener(&workerEvents_);
        const int status = command_.service.repeat ? Repeat() : Report(Drive());
        Close();
        return status;
    }

private:
    int Report(const Ending& ending) {
        listener_.OnResult(MakeResult(ending.status, ending.reason, command_.mode == Mode::Update));
        return ending.status;
    }

    Ending Fail(int status, const std::string& why) {
        listener_.OnError(why);
        return {status, why};
    }

    // Device after device until a signal; never the same one twice without an unplug.
    int Repeat() {
        RepeatSummary summary;
        bool interrupted = false;
        while (StopSignal() == 0) {
            // Before the wait: a finished run's outcome would end every wait at once.
            ResetForNextDevice();
            if (!WaitForDevice(std::nullopt)) {
                break;
            }
            if (history_ != nullptr) {
                history_->Begin();
            }
            const std::string port = PortPath();
            const Ending ending = RunOnConnected(port);
            Report(ending);
            const auto usb = UsbIdentityOf(port);
            summary.Add(port, usb ? usb->serial : std::nullopt, ending.status);
            if (ending.status > 128) {
                interrupted = true;
                break;
            }
            if (!WaitForUnplug(port)) {
                break;
            }
        }
        summary.Print(command_.service.json);
        if (interrupted) {
            return ExitStatusForSignal(StopSignal());
        }
        return summary.failed() == 0 ? EXIT_UPDATED : EXIT_DOWNLOAD_FAILED;
    }

    void ResetForNextDevice() {
        outcome_.reset();
        outcomeText_.clear();
        // The log starts afresh for each device, with the same first lines.
        log_ = LogFollower{};
        fileStart_ = {};
        lastPacketAccepted_ = false;
        signalNoted_ = false;
        workerEvents_.Take();
    }

    Ending Drive() {
        if (!WaitForDevice(std::chrono::seconds(command_.waitSeconds))) {
            if (const int signal = StopSignal(); signal != 0) {
                return Stopped(signal);
            }
            return Fail(EXIT_NO_DEVICE, "no device answered within " +
                                            std::to_string(command_.waitSeconds) + " seconds" +
                                            (command_.port.empty() ? "" : " on " + command_.port));
        }
        return RunOnConnected(PortPath());
    }

    Ending RunOnConnected(const std::string& port) {
        // A warning about ModemManager comes before the report or the update it concerns.
        while (StopSignal() == 0 && win32::ModemManagerCheckPending()) {
            automation::RunUntil(
                [] { return StopSignal() != 0 || !win32::ModemManagerCheckPending(); },
                LOOP_SLICE_MS);
        }
        if (const int signal = StopSignal(); signal != 0) {
            return Stopped(signal);
        }
        listener_.OnConnected(port, ConnectedModel());
        announced_ = true;
        Follow();
        if (command_.mode == Mode::Probe) {
            return {EXIT_UPDATED, ""};
        }
        if (command_.mode == Mode::UdevRule) {
            // It says itself on standard error why there is no rule.
            return {PrintUdevRule(port), ""};
        }
        if (command_.service.repeat) {
            if (Ending ending = CheckFilesForThisDevice(); ending.status != EXIT_UPDATED) {
                return ending;
            }
        }
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if (command_.files[kind].empty()) {
                continue;
            }
            if (Ending ending = Choose(static_cast<Kind>(kind)); ending.status != EXIT_UPDATED) {
                return ending;
            }
        }
        if (command_.mode == Mode::Check) {
            return {EXIT_UPDATED, ""};
        }
        automation::Click(*dialog_, IDC_DOWNLOAD);
        while (!outcome_) {
            if (const int signal = StopSignal(); signal != 0 && !LetRunEnd(signal)) {
                return Stopped(signal);
            }
            if (g_downloading == 0 && !automation::MessageBoxOpen()) {
                automation::RunUntil(
                    [this] {
                        Follow();
                        return outcome_.has_value();
                    },
                    RUN_END_GRACE_MS);
                if (outcome_) {
                    break;
                }
                return Fail(EXIT_DOWNLOAD_FAILED, "the update did not start: the device went away");
            }
            automation::RunUntil([this] { return Poll(); }, LOOP_SLICE_MS);
        }
        Follow();
        return {*outcome_, *outcome_ == EXIT_UPDATED ? "" : outcomeText_};
    }

    // The files may have changed since the last device: each device gets them as they are
    // when it comes, checked and described before anything is sent to it.
    Ending CheckFilesForThisDevice() {
        const std::vector<CheckedFile> checked = CheckFiles(command_, history_ != nullptr);
        if (history_ != nullptr) {
            history_->Describe(DescribeFiles(checked));
        }
        if (const auto refusal = ReportChecks(checked, listener_)) {
            return {EXIT_FILE_REFUSED, *refusal};
        }
        return {EXIT_UPDATED, ""};
    }

    // Without a limit: until a device answers or a signal comes.
    bool WaitForDevice(std::optional<std::chrono::seconds> limit) {
        announced_ = false;
        const auto until = limit ? Clock::now() + *limit : Clock::time_point::max();
        while (Clock::now() < until) {
            automation::RunUntil([this] { return Poll() || Connected(); }, LOOP_SLICE_MS);
            if (StopSignal() != 0) {
                return false;
            }
            if (Connected()) {
                return true;
            }
        }
        return false;
    }

    // Gone from the serial-port map, not merely silent: a device that stops answering
    // for a while and comes back on the same port is the same device.
    bool WaitForUnplug(const std::string& port) {
        const auto present = [&port] {
            const win32::SerialCommMap map = win32::CurrentSerialCommMap();
            if (!map) {
                return false;
            }
            for (const win32::SerialCommValue& value : *map) {
                std::string data(value.data.begin(), value.data.end());
                if ((data.starts_with('/') ? data : "/dev/" + data) == port) {
                    return true;
                }
            }
            return false;
        };
        // The next device may be connected already, on another port: the scan that saw
        // this one leave can find that one in the same pass.
        const auto gone = [&] { return !present() && !(Connected() && PortPath() == port); };
        while (StopSignal() == 0) {
            automation::RunUntil([&] { return StopSignal() != 0 || gone(); }, LOOP_SLICE_MS, 50);
            if (gone()) {
                return true;
            }
        }
        return false;
    }

    Ending Choose(Kind kind) {
        const KindControls& controls = kControls[kind];
        if (!automation::ControlEnabled(*dialog_, controls.check)) {
            return Fail(
                EXIT_KIND_NOT_TAKEN,
                "the connected device is " +
                    (ConnectedModel() == OTHER_MODEL ? "not a PX41DN" : "a " + ConnectedModel()) +
                    ": it does not take --" + KindOption(kind) + " updates");
        }
        if (automation::CheckState(*dialog_, controls.check) != BST_CHECKED) {
            automation::Click(*dialog_, controls.check);
        }
        automation::ClearFilePickersSeen();
        // As bytes: typed into a picker, a name would be text.
        automation::QueueFileHandedToPicker(command_.files[kind]);
        automation::Click(*dialog_, controls.browse);
        const auto pickers = automation::FilePickersSeen();
        if (pickers.empty() || !pickers.back().accepted) {
            const std::string why = "the file picker did not take " + command_.files[kind];
            listener_.OnFileChecked({kind, command_.files[kind], false, {}, why});
            return {EXIT_FILE_REFUSED, why};
        }
        Follow();
        return {EXIT_UPDATED, ""};
    }

    // Once the device has accepted the last packet, stopping would only hide the outcome:
    // what is left are the closing pauses, and nothing more is written.
    bool LetRunEnd(int signal) {
        if (lastPacketAccepted_ && signalNoted_) {
            return true;
        }
        Follow();
        if (!lastPacketAccepted_) {
            return false;
        }
        signalNoted_ = true;
        listener_.OnError(std::string(SignalName(signal)) +
                          " came after the device had accepted the last packet: the run ends "
                          "as it is");
        return true;
    }

    int LastKind() const {
        int last = -1;
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if (!command_.files[kind].empty()) {
                last = kind;
            }
        }
        return last;
    }

    bool Connected() { return DeviceConnected(*dialog_); }

    // Shows what changed, at most every FOLLOW_PERIOD; true when the loop should stop
    // and look at the state of things.
    bool Poll() {
        if ((StopSignal() != 0 && !lastPacketAccepted_) || outcome_) {
            return true;
        }
        if (Clock::now() - lastFollow_ >= FOLLOW_PERIOD) {
            Follow();
            return g_downloading == 0;
        }
        return false;
    }

    void Follow() {
        lastFollow_ = Clock::now();
        // The log's lines belong to a device: none before it is announced.
        if (command_.mode == Mode::Probe || command_.mode == Mode::UdevRule || !announced_) {
            return;
        }
        // The log's new lines first: a file's start follows its "... is downloading" line.
        for (const std::string& line :
             log_.NewLines(automation::ControlText(*dialog_, IDC_STATUS_LOG).ToUtf8())) {
            listener_.OnStatusLine(line);
        }
        for (const WorkerEvent& event : workerEvents_.Take()) {
            Note(event);
        }
    }

    void Note(const WorkerEvent& event) {
        switch (event.type) {
        case WorkerEvent::Type::FileStart:
            fileStart_ = Clock::now();
            lastPercent_ = -1;
            listener_.OnFileStart(static_cast<Kind>(event.kind), event.contentBytes);
            break;
        case WorkerEvent::Type::Progress:
            NoteProgress(event);
            break;
        case WorkerEvent::Type::FileEnd:
            NoteFileEnd(event);
            break;
        case WorkerEvent::Type::RunEnd:
            outcome_ = ExitStatusOf(event.runOutcome);
            break;
        }
    }

    void NoteProgress(const WorkerEvent& event) {
        // The worker's own figures, the ones its progress bar is drawn from.
        const int percent =
            ProgressPercent(event.bytesSent, static_cast<std::uint32_t>(event.totalBytes));
        if (event.kind == LastKind() && event.bytesSent >= event.totalBytes) {
            lastPacketAccepted_ = true;
        }
        if (percent == lastPercent_) {
            return;
        }
        lastPercent_ = percent;
        ProgressReport report{static_cast<Kind>(event.kind), percent, event.bytesSent,
                              event.totalBytes, 0.0};
        const double seconds = std::chrono::duration<double>(Clock::now() - fileStart_).count();
        if (seconds > 0.0 && report.bytesDone > 0) {
            report.bytesPerSecond = static_cast<double>(report.bytesDone) / seconds;
        }
        listener_.OnProgress(report);
    }

    void NoteFileEnd(const WorkerEvent& event) {
        // The device may end a file early ('E'): for it, the file is whole.
        if (event.kind == LastKind() && (event.fileOutcome == FileOutcome::Complete ||
                                         event.fileOutcome == FileOutcome::EndedByDevice)) {
            lastPacketAccepted_ = true;
        }
    }

    std::optional<int> AnswerBox(const automation::MessageBoxSeen& box) {
        const std::string text = NormalisedBoxText(box.text);
        listener_.OnMessage(text);
        if (!outcome_) {
            // The run's last box says why it ended; the worker says how.
            outcomeText_ = text;
            if (text == "Download Fail!!!") {
                SayWhyFirmwareFailed();
            }
        }
        return IDOK;
    }

    // The worker waits for this box: what it left of the geometry is settled.
    void SayWhyFirmwareFailed() {
        if (g_transferMode == MODE_DATA_RANGE) {
            return;
        }
        if (const std::string problem = FirmwareAreaProblem(command_, g_blockSize, g_blockCount);
            !problem.empty()) {
            listener_.OnError(problem);
        }
    }

    Ending Stopped(int signal) {
        // EXIT's way: from here on nothing more is written to the device.
        Close();
        return Fail(ExitStatusForSignal(signal), std::string("stopped by ") + SignalName(signal) +
                                                     "; nothing more was written to the device");
    }

    void Close() {
        if (dialog_ == nullptr) {
            return;
        }
        if (::IsWindow(dialog_->GetSafeHwnd())) {
            automation::Click(*dialog_, IDC_EXIT);
        }
        dialog_.reset();
    }

    std::string PortPath() const { return PortPathOf(*dialog_); }
    std::string ConnectedModel() { return fwcli::ConnectedModel(*dialog_); }

    const Command& command_;
    RunListener& listener_;
    HistoryRecorder* history_;
    LogFollower log_;
    // Before the dialog: its worker reports here until the dialog is gone.
    WorkerEvents workerEvents_;
    std::unique_ptr<CfwloadDlg> dialog_;
    std::optional<int> outcome_;
    std::string outcomeText_;
    bool announced_ = false;
    bool lastPacketAccepted_ = false;
    bool signalNoted_ = false;
    int lastPercent_ = -1;
    Clock::time_point fileStart_{};
    Clock::time_point lastFollow_{};
};

} // namespace

int RunScripted(const Command& command) {
    HumanListener human(command.mode);
    JsonEvents json(command.port, command.mode);
    RunListeners listeners;
    listeners.Add(command.service.json ? static_cast<RunListener*>(&json) : &human);

    // Probes and checks send nothing: only updates go into the history.
    std::optional<HistoryStore> store;
    std::optional<HistoryRecorder> history;
    if (command.mode == Mode::Update && !command.service.noHistory) {
        store.emplace(DefaultHistoryPath());
        history.emplace(*store, command.port);
        listeners.Add(&*history);
    }

    // Files are checked before anything waits for a device; the history describes them as
    // checked, and reads only a file that passed.
    InstallStopSignals();
    const std::vector<CheckedFile> checked = CheckFiles(command, history.has_value());
    if (history) {
        history->Describe(DescribeFiles(checked));
    }
    const std::optional<std::string> refusal = ReportChecks(checked, listeners);
    const bool sends = command.mode == Mode::Update;
    if (refusal) {
        listeners.OnResult(MakeResult(EXIT_FILE_REFUSED, *refusal, sends));
        return EXIT_FILE_REFUSED;
    }
    if (const auto problem = CheckPort(command.port)) {
        if (!problem->mayAppear) {
            listeners.OnError(problem->text);
            listeners.OnResult(MakeResult(EXIT_BAD_ARGUMENTS, problem->text, sends));
            return EXIT_BAD_ARGUMENTS;
        }
        // A note, not an event: the run goes on as asked.
        Say(problem->text + " yet; " +
            (command.service.repeat
                 ? std::string("waiting for it")
                 : "waiting up to " + std::to_string(command.waitSeconds) + " seconds for it"));
    }
    ScriptedRun run(command, listeners, history ? &*history : nullptr);
    return run.Execute();
}

} // namespace fwcli
