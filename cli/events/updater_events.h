// The updater's events on their way to the shell. The one stream takes three shapes, one for
// each side it crosses:
// - UpdaterListener (app/updater_listener.h) is the updater's own: it tells on whichever
//   thread an event happens, the interface thread for the device and the worker for its
//   run, and never waits for whoever listens.
// - UpdaterEvent, here, is such a call kept as a value: UpdaterEvents queues them, and the
//   shell takes them on its own interface thread in the order they came, so that nothing
//   the shell does runs on the worker's thread or holds it up. Telling is queueing.
// - RunListener (cli/events/run_listener.h) is the shell's: what a run means to the
//   terminal, the JSON events and the history, told on the shell's thread. The queued
//   events reach it through cli/run/event_relay.h, which makes lines of the status text,
//   whole percents of the progress and reasons of the failures; the shell's own checks and
//   results join them there.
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
