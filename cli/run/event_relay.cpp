#include "cli/run/event_relay.h"

#include "cli/run/run_reason.h"
#include "transfer/progress_percent.h"

namespace fwcli {
namespace {

// A box's text as one text of lines: without carriage returns and trailing line ends.
std::string BoxText(const CString& text) {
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

bool Accepted(FileOutcome outcome) {
    return outcome == FileOutcome::Complete || outcome == FileOutcome::EndedByDevice;
}

} // namespace

EventRelay::EventRelay(RunListener& listener, const std::array<std::string, KIND_COUNT>& files)
    : listener_(listener), files_(files) {}

void EventRelay::Apply(const UpdaterEvent& event) {
    std::visit([this](const auto& e) { Note(e); }, event);
}

void EventRelay::ForgetRun() {
    runStarted_ = false;
    runEnd_.reset();
    lastPacketAccepted_ = false;
    statusLines_.Reset();
    endingBox_.clear();
}

std::string EventRelay::Reason() const {
    if (!runEnd_) {
        return {};
    }
    const int kind = runEnd_->endedBy ? runEnd_->endedBy->kind : -1;
    return RunReason(*runEnd_, endingBox_, kind >= 0 && kind < KIND_COUNT ? files_[kind] : "");
}

int EventRelay::LastKind() const {
    int last = -1;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (!files_[kind].empty()) {
            last = kind;
        }
    }
    return last;
}

void EventRelay::Note(const ConnectedDevice& device) {
    device_ = device;
}

void EventRelay::Note(DeviceGone) {
    device_.reset();
}

void EventRelay::Note(const RunStarted&) {
    ForgetRun();
    runStarted_ = true;
}

void EventRelay::Note(const StatusText& status) {
    for (const std::string& line : statusLines_.Append(status.text.ToUtf8())) {
        listener_.OnStatusLine(line);
    }
}

void EventRelay::Note(const MessageShown& message) {
    const std::string text = BoxText(message.text);
    endingBox_ = text.substr(0, text.find('\n'));
    listener_.OnMessage(text);
}

void EventRelay::Note(const FileLoaded& loaded) {
    fileStart_ = Clock::now();
    lastPercent_ = -1;
    listener_.OnFileStart(static_cast<Kind>(loaded.kind), loaded.contentBytes);
}

void EventRelay::Note(const Progress& progress) {
    if (progress.kind == LastKind() && progress.bytesSent >= progress.totalBytes) {
        lastPacketAccepted_ = true;
    }
    // The worker's own figures, the ones its progress bar is drawn from.
    const int percent =
        ProgressPercent(progress.bytesSent, static_cast<std::uint32_t>(progress.totalBytes));
    if (percent == lastPercent_) {
        return;
    }
    lastPercent_ = percent;
    ProgressReport report{static_cast<Kind>(progress.kind), percent, progress.bytesSent,
                          progress.totalBytes, 0.0};
    const double seconds = std::chrono::duration<double>(Clock::now() - fileStart_).count();
    if (seconds > 0.0 && report.bytesDone > 0) {
        report.bytesPerSecond = static_cast<double>(report.bytesDone) / seconds;
    }
    listener_.OnProgress(report);
}

void EventRelay::Note(const FileEnd& end) {
    if (end.kind >= 0 && end.kind < KIND_COUNT) {
        listener_.OnFileEnd(static_cast<Kind>(end.kind), end.bytesSent);
    }
    // The device may end a file early ('E'): for it, the file is whole.
    if (end.kind == LastKind() && Accepted(end.outcome)) {
        lastPacketAccepted_ = true;
    }
}

void EventRelay::Note(const RunEnd& end) {
    runEnd_ = end;
    // The updater says only "Download Fail!!!": why is the shell's to say.
    if (end.outcome == RunOutcome::Failed && end.endedBy) {
        const int kind = end.endedBy->kind;
        if (const std::string why =
                FailureWhy(*end.endedBy, kind >= 0 && kind < KIND_COUNT ? files_[kind] : "");
            !why.empty()) {
            listener_.OnError(why);
        }
    }
}

} // namespace fwcli
