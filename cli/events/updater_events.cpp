#include "cli/events/updater_events.h"

namespace fwcli {

void UpdaterEvents::Push(UpdaterEvent event) {
    std::lock_guard guard(lock_);
    if (const auto* progress = std::get_if<Progress>(&event); progress && !events_.empty()) {
        if (auto* last = std::get_if<Progress>(&events_.back());
            last && last->kind == progress->kind) {
            *last = *progress;
            return;
        }
    }
    events_.push_back(std::move(event));
}

void UpdaterEvents::OnDeviceConnected(const ConnectedDevice& device) {
    Push(device);
}

void UpdaterEvents::OnDeviceGone(DeviceGone why) {
    Push(why);
}

void UpdaterEvents::OnRunStart() {
    Push(RunStarted{});
}

void UpdaterEvents::OnStatusText(const CString& text) {
    Push(StatusText{text});
}

void UpdaterEvents::OnMessageBox(UpdaterMessage which, int kind, const CString& text) {
    Push(MessageShown{which, kind, text});
}

void UpdaterEvents::OnFileLoaded(int kind, std::uint64_t contentBytes) {
    Push(FileLoaded{kind, contentBytes});
}

void UpdaterEvents::OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) {
    Push(Progress{kind, bytesSent, totalBytes});
}

void UpdaterEvents::OnFileEnd(const FileEnd& end) {
    Push(end);
}

void UpdaterEvents::OnRunEnd(const RunEnd& end) {
    Push(end);
}

std::vector<UpdaterEvent> UpdaterEvents::Take() {
    std::lock_guard guard(lock_);
    std::vector<UpdaterEvent> taken;
    taken.swap(events_);
    return taken;
}

} // namespace fwcli
