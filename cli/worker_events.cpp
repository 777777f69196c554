/*
 * Queues a download's reports under one lock: the callbacks build events and pass them to Push,
 * and Take empties the queue in one go.
 */
#include "cli/worker_events.h"

namespace fwcli {

void WorkerEvents::Push(const WorkerEvent& event) {
    std::lock_guard guard(lock_);
    // Only the last entry is compared, so order holds: progress 100 then 200 for one kind leaves
    // just 200, but a FileEnd between them keeps both.
    if (event.type == WorkerEvent::Type::Progress && !events_.empty() &&
        events_.back().type == WorkerEvent::Type::Progress && events_.back().kind == event.kind) {
        events_.back() = event;
        return;
    }
    events_.push_back(event);
}

void WorkerEvents::OnFileLoaded(int kind, std::uint64_t contentBytes) {
    WorkerEvent event{WorkerEvent::Type::FileStart, kind};
    event.contentBytes = contentBytes;
    Push(event);
}

void WorkerEvents::OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) {
    Push({WorkerEvent::Type::Progress, kind, bytesSent, totalBytes});
}

void WorkerEvents::OnFileEnd(int kind, FileOutcome outcome, std::uint64_t bytesSent) {
    Push({WorkerEvent::Type::FileEnd, kind, bytesSent, 0, outcome});
}

void WorkerEvents::OnRunEnd(RunOutcome outcome) {
    WorkerEvent event{WorkerEvent::Type::RunEnd};
    event.runOutcome = outcome;
    Push(event);
}

std::vector<WorkerEvent> WorkerEvents::Take() {
    std::lock_guard guard(lock_);
    std::vector<WorkerEvent> taken;
    // The swap leaves the queue empty and keeps the lock hold short.
    taken.swap(events_);
    return taken;
}

} // namespace fwcli
