// The updater's events, taken on whichever thread tells them (the interface thread for the
// device, the worker for its run) and handed to the shell's interface thread in the order
// they came. The updater never waits for the shell: telling is queueing.
#pragma once

#include <cstdint>
#include <mutex>
#include <variant>
#include <vector>

#include "app/updater_listener.h"

namespace fwcli {

struct RunStarted {};
struct StatusText {
    CString text;
};
struct MessageShown {
    UpdaterMessage which;
    int kind;
    CString text;
};
// The file passed the updater's checks and its transfer begins.
struct FileLoaded {
    int kind;
    std::uint64_t contentBytes;
};
struct Progress {
    int kind;
    std::uint64_t bytesSent;
    std::uint64_t totalBytes;
};

using UpdaterEvent = std::variant<ConnectedDevice, DeviceGone, RunStarted, StatusText, MessageShown,
                                  FileLoaded, Progress, FileEnd, RunEnd>;

class UpdaterEvents final : public UpdaterListener {
public:
    void OnDeviceConnected(const ConnectedDevice& device) override;
    void OnDeviceGone(DeviceGone why) override;
    void OnRunStart() override;
    void OnStatusText(const CString& text) override;
    void OnMessageBox(UpdaterMessage which, int kind, const CString& text) override;
    // A file's start is told once the worker has loaded it: then its length is known.
    void OnFileLoaded(int kind, std::uint64_t contentBytes) override;
    // Progress that piles up between two looks is merged: only a file's newest counts.
    void OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) override;
    void OnFileEnd(const FileEnd& end) override;
    void OnRunEnd(const RunEnd& end) override;

    // Everything told since the last call, oldest first.
    std::vector<UpdaterEvent> Take();

private:
    void Push(UpdaterEvent event);

    std::mutex lock_;
    std::vector<UpdaterEvent> events_;
};

} // namespace fwcli
