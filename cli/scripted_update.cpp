#include "cli/scripted_update.h"

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "cli/exit_status.h"
#include "cli/file_check.h"
#include "cli/log_follower.h"
#include "cli/port_check.h"
#include "cli/progress_display.h"
#include "cli/stop_signals.h"
#include "cli/udev_rule.h"
#include "platform/afx/afx_test.h"
#include "platform/win32/modem_manager_check.h"
#include "transfer/transfer_state.h"

namespace fwcli {
namespace {

using Clock = std::chrono::steady_clock;

// How often the shell looks at the dialog: often enough for a smooth bar, rarely enough
// to cost nothing next to the transfer.
constexpr auto FOLLOW_PERIOD = std::chrono::milliseconds(50);
constexpr int LOOP_SLICE_MS = 1000;
constexpr std::uintmax_t HEADER_BYTES = 1024;

struct KindControls {
    int check;
    int browse;
    const char* statusLabel; // how the status log names the kind's transfer
};

constexpr std::array<KindControls, KIND_COUNT> kControls{{
    {IDC_CHECK_FIRMWARE, IDC_BROWSE_FIRMWARE, "Firmware file"},
    {IDC_CHECK_VOICE, IDC_BROWSE_VOICE, "Voice file"},
    {IDC_CHECK_DATABASE, IDC_BROWSE_DATABASE, "Database file"},
    {IDC_CHECK_RADAR, IDC_BROWSE_RADAR, "Radar file"},
    {IDC_CHECK_WIFI, IDC_BROWSE_WIFI, "txt file"},
}};
constexpr std::string_view DOWNLOADING = " is downloading";
// What --probe says of a model that takes firmware and voice only.
const std::string OTHER_MODEL = "other";

void Say(const std::string& text) {
    std::fprintf(stderr, "fwload: %s\n", text.c_str());
    std::fflush(stderr);
}

// What a file contributes to the device: the body after the header, or the first 1024
// bytes of a settings file.
std::uint64_t ContentBytes(Kind kind, const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        return 0;
    }
    if (kind == WIFI) {
        return std::min(size, HEADER_BYTES);
    }
    return size > HEADER_BYTES ? size - HEADER_BYTES : 0;
}

// A missing or unreadable file is told before anything waits for the device.
std::optional<std::string> UnreadableFile(const Command& command) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        const std::string& path = command.files[kind];
        if (path.empty()) {
            continue;
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0) {
            return path + ": " + std::strerror(errno);
        }
        if (!S_ISREG(info.st_mode)) {
            return path + ": not a regular file";
        }
    }
    return std::nullopt;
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

class ScriptedRun {
public:
    explicit ScriptedRun(const Command& command)
        : command_(command), display_(stdout, ::isatty(STDOUT_FILENO) != 0) {}

    int Execute() {
        afxtest::SetMessageBoxAnswerer(
            [this](const afxtest::MessageBoxSeen& box) { return AnswerBox(box); });
        dialog_ = std::make_unique<CfwloadDlg>();
        if (!dialog_->Create(IDD_FWLOAD_DIALOG)) {
            Say("cannot create the updater's dialog");
            return EXIT_DOWNLOAD_FAILED;
        }
        const int status = Drive();
        display_.Finish();
        Close();
        return status;
    }

private:
    int Drive() {
        if (!WaitForDevice()) {
            if (const int signal = StopSignal(); signal != 0) {
                return Stopped(signal);
            }
            Say("no device answered within " + std::to_string(command_.waitSeconds) + " seconds" +
                (command_.port.empty() ? "" : " on " + command_.port));
            return EXIT_NO_DEVICE;
        }
        // A warning about ModemManager comes before the report or the update it concerns.
        while (StopSignal() == 0 && win32::ModemManagerCheckPending()) {
            afxtest::RunUntil(
                [] { return StopSignal() != 0 || !win32::ModemManagerCheckPending(); },
                LOOP_SLICE_MS);
        }
        if (const int signal = StopSignal(); signal != 0) {
            return Stopped(signal);
        }
        if (command_.mode == Mode::Probe) {
            std::printf("%s %s\n", PortPath().c_str(), ConnectedModel().c_str());
            return EXIT_UPDATED;
        }
        if (command_.mode == Mode::UdevRule) {
            return PrintUdevRule(PortPath());
        }
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            if (command_.files[kind].empty()) {
                continue;
            }
            if (const int status = Choose(static_cast<Kind>(kind)); status != EXIT_UPDATED) {
                return status;
            }
        }
        afxtest::Click(*dialog_, IDC_DOWNLOAD);
        while (!outcome_) {
            if (const int signal = StopSignal(); signal != 0 && !LetRunEnd(signal)) {
                return Stopped(signal);
            }
            if (g_downloading == 0 && !afxtest::MessageBoxOpen()) {
                // Every run ends with a box; one without a box did not start at all.
                Follow();
                if (outcome_) {
                    break;
                }
                Say("the update did not start: the device went away");
                return EXIT_DOWNLOAD_FAILED;
            }
            afxtest::RunUntil([this] { return Poll(); }, LOOP_SLICE_MS);
        }
        Follow();
        return *outcome_;
    }

    bool WaitForDevice() {
        const auto until = Clock::now() + std::chrono::seconds(command_.waitSeconds);
        while (Clock::now() < until) {
            afxtest::RunUntil([this] { return Poll() || Connected(); }, LOOP_SLICE_MS);
            if (StopSignal() != 0) {
                return false;
            }
            if (Connected()) {
                Follow();
                return true;
            }
        }
        return false;
    }

    int Choose(Kind kind) {
        const KindControls& controls = kControls[kind];
        if (!afxtest::ControlEnabled(*dialog_, controls.check)) {
            Say("the connected device is " +
                (ConnectedModel() == OTHER_MODEL ? "not a PX41DN" : "a " + ConnectedModel()) +
                ": it does not take --" + KindOption(kind) + " updates");
            return EXIT_KIND_NOT_TAKEN;
        }
        if (afxtest::CheckState(*dialog_, controls.check) != BST_CHECKED) {
            afxtest::Click(*dialog_, controls.check);
        }
        afxtest::ClearFilePickersSeen();
        afxtest::QueueFilePickerAnswer(command_.files[kind]);
        afxtest::Click(*dialog_, controls.browse);
        const auto pickers = afxtest::FilePickersSeen();
        if (pickers.empty() || !pickers.back().accepted) {
            Say("the file picker did not take " + command_.files[kind]);
            return EXIT_FILE_REFUSED;
        }
        Follow();
        return EXIT_UPDATED;
    }

    // Once the device has accepted the last packet, stopping would only hide the outcome:
    // what is left are the closing pauses, and nothing more is written.
    bool LetRunEnd(int signal) {
        if (lastPacketAccepted_) {
            return true;
        }
        if (currentKind_ != LastKind() || !progressBelowFullSeen_ || g_progressPos != 100) {
            return false;
        }
        lastPacketAccepted_ = true;
        display_.Finish();
        Say(std::string(SignalName(signal)) +
            " came after the device had accepted the last packet: the run ends as it is");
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

    bool Connected() {
        return g_bootloaderSeen == 1 && afxtest::ControlEnabled(*dialog_, IDC_DOWNLOAD);
    }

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
        if (command_.mode != Mode::Update) {
            return;
        }
        for (const std::string& line :
             log_.NewLines(afxtest::ControlText(*dialog_, IDC_STATUS_LOG).ToUtf8())) {
            display_.Line(line);
            NoteFileStart(line);
        }
        const int progress = afxtest::ProgressPos(*dialog_, IDC_PROGRESS);
        display_.Update(progress);
        if (progress < 100 && g_progressPos < 100) {
            progressBelowFullSeen_ = true;
        }
    }

    void NoteFileStart(const std::string& line) {
        const std::size_t at = line.find(DOWNLOADING);
        if (at == std::string::npos) {
            return;
        }
        // The file whose line is last is the one being sent; each starts only once.
        for (int kind = 0; kind < KIND_COUNT; ++kind) {
            const std::string label = kControls[kind].statusLabel;
            if (line.compare(0, at, label) == 0 && kind > currentKind_) {
                currentKind_ = kind;
                progressBelowFullSeen_ = false;
                display_.StartFile(label,
                                   ContentBytes(static_cast<Kind>(kind), command_.files[kind]));
            }
        }
    }

    std::optional<int> AnswerBox(const afxtest::MessageBoxSeen& box) {
        display_.Finish();
        const std::string text = NormalisedBoxText(box.text);
        Say(text);
        if (!outcome_) {
            if (text == "Downloading OK !!!") {
                outcome_ = EXIT_UPDATED;
            } else if (text == "Download Fail!!!") {
                outcome_ = EXIT_DOWNLOAD_FAILED;
                SayWhyFirmwareFailed();
            } else {
                outcome_ = EXIT_FILE_REFUSED;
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
            Say(problem);
        }
    }

    int Stopped(int signal) {
        display_.Finish();
        // EXIT's way: from here on nothing more is written to the device.
        Close();
        Say(std::string("stopped by ") + SignalName(signal) +
            "; nothing more was written to the device");
        return ExitStatusForSignal(signal);
    }

    void Close() {
        if (dialog_ == nullptr) {
            return;
        }
        if (::IsWindow(dialog_->GetSafeHwnd())) {
            afxtest::Click(*dialog_, IDC_EXIT);
        }
        dialog_.reset();
    }

    std::string PortPath() const {
        const std::string name = dialog_->m_portNameSetting.ToUtf8();
        return name.starts_with('/') ? name : "/dev/" + name;
    }

    // The dialog names every model that is not a PX41DN "PX41DN" too; what it does
    // tell apart is whether the model takes the database, radar and WiFi kinds.
    std::string ConnectedModel() {
        return afxtest::ControlEnabled(*dialog_, IDC_CHECK_DATABASE) ? ModelName() : OTHER_MODEL;
    }

    static std::string ModelName() {
        std::string model;
        for (const WCHAR c : g_modelName) {
            if (c == 0) {
                break;
            }
            model += static_cast<char>(c < 0x80 ? c : '?');
        }
        // The banner pads the name with spaces.
        model.erase(model.find_last_not_of(' ') + 1);
        return model;
    }

    const Command& command_;
    ProgressDisplay display_;
    LogFollower log_;
    std::unique_ptr<CfwloadDlg> dialog_;
    std::optional<int> outcome_;
    int currentKind_ = -1;
    bool progressBelowFullSeen_ = false;
    bool lastPacketAccepted_ = false;
    Clock::time_point lastFollow_{};
};

} // namespace

int RunScripted(const Command& command) {
    InstallStopSignals();
    if (const auto problem = UnreadableFile(command)) {
        Say(*problem);
        return EXIT_FILE_REFUSED;
    }
    if (const auto refusal = RefusedFile(command)) {
        Say(refusal->box);
        Say(refusal->reason);
        return EXIT_FILE_REFUSED;
    }
    if (const auto problem = CheckPort(command.port)) {
        if (!problem->mayAppear) {
            Say(problem->text);
            return EXIT_BAD_ARGUMENTS;
        }
        Say(problem->text + " yet; waiting up to " + std::to_string(command.waitSeconds) +
            " seconds for it");
    }
    ScriptedRun run(command);
    return run.Execute();
}

} // namespace fwcli
