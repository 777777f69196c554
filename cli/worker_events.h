// The download worker's own reports, taken on its thread and handed to the shell's
// user-interface thread, which drives the dialog and tells the listeners.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "transfer/download_listener.h"

namespace fwcli {

struct WorkerEvent {
    enum class Type { FileStart, Progress, FileEnd, RunEnd };
    Type type;
    int kind = -1;
    std::uint64_t bytesSent = 0;
    std::uint64_t totalBytes = 0;
    FileOutcome fileOutcome = FileOutcome::Complete;
    RunOutcome runOutcome = RunOutcome::Succeeded;
    std::uint64_t contentBytes = 0; // FileStart: the file's own bytes that go to the device
};

class WorkerEvents final : public DownloadListener {
public:
    // A file's start is told once the worker has loaded it: then its length is known.
    void OnFileLoaded(int kind, std::uint64_t contentBytes) override;
    // Reports that pile up between two looks are merged: only the newest progress of a
    // file counts, and the worker never waits for the shell.
    void OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) override;
    void OnFileEnd(int kind, FileOutcome outcome, std::uint64_t bytesSent) override;
    void OnRunEnd(RunOutcome outcome) override;

    // Everything reported since the last call, oldest first.
    std::vector<WorkerEvent> Take();

private:
    void Push(const WorkerEvent& event);

    std::mutex lock_;
    std::vector<WorkerEvent> events_;
};

} // namespace fwcli
