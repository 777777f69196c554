#include "platform/afx/detail/window_table.h"

#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace afx {
namespace {

struct UiCall {
    enum class State { Queued, Running, Done, Cancelled };
    HWND target = nullptr;
    std::function<void()> work;
    State state = State::Queued;
    std::condition_variable finished;
};

// Lives until the process ends: threads still running at exit may look windows up.
struct Table {
    std::mutex lock;
    std::map<HWND, std::shared_ptr<WindowRecord>> windows;
    std::vector<HWND> dialogs; // live dialogs in order of creation
    HWND mainWindow = nullptr;
    std::uintptr_t lastId = 0;
    std::deque<std::shared_ptr<UiCall>> queued;
    std::vector<std::shared_ptr<UiCall>> running; // nested: a call may run an event loop
    bool uiAttached = false;
    bool shutDown = false;
    int wakeFd = -1; // an eventfd the user-interface thread watches
    QSocketNotifier* wakeNotifier = nullptr;
};

Table& table() {
    static Table* instance = new Table;
    return *instance;
}

std::atomic<std::thread::id> g_uiThread{};

// Called with the lock held.
void cancelCallsLocked(Table& t, HWND target) {
    auto cancel = [&](const std::shared_ptr<UiCall>& call) {
        if ((target == nullptr || call->target == target) &&
            (call->state == UiCall::State::Queued || call->state == UiCall::State::Running)) {
            call->state = UiCall::State::Cancelled;
            call->finished.notify_all();
        }
    };
    std::for_each(t.queued.begin(), t.queued.end(), cancel);
    std::for_each(t.running.begin(), t.running.end(), cancel);
}

// Runs on the user-interface thread when woken; also inside nested event loops (a call
// that shows a message box runs one), so it is re-entrant.
void runQueuedCalls() {
    Table& t = table();
    std::uint64_t wakes = 0;
    // Reset first: while the calls run, new wakes must be seen by nested loops. One read
    // takes the whole count.
    (void)!read(t.wakeFd, &wakes, sizeof wakes);
    for (;;) {
        std::shared_ptr<UiCall> call;
        {
            std::lock_guard lock(t.lock);
            if (t.queued.empty()) {
                return;
            }
            call = std::move(t.queued.front());
            t.queued.pop_front();
            if (call->state == UiCall::State::Cancelled) {
                continue;
            }
            call->state = UiCall::State::Running;
            t.running.push_back(call);
        }
        call->work();
        std::lock_guard lock(t.lock);
        t.running.erase(std::find(t.running.begin(), t.running.end(), call));
        if (call->state == UiCall::State::Running) {
            call->state = UiCall::State::Done;
            call->finished.notify_all();
        }
    }
}

} // namespace

HWND RegisterWindow(std::shared_ptr<WindowRecord> record, bool isMainWindow) {
    Table& t = table();
    std::lock_guard lock(t.lock);
    const HWND hwnd = reinterpret_cast<HWND>(++t.lastId);
    record->hwnd = hwnd;
    if (record->kind == ControlKind::Dialog) {
        t.dialogs.push_back(hwnd);
        if (isMainWindow) {
            t.mainWindow = hwnd;
        }
    }
    t.windows.emplace(hwnd, std::move(record));
    return hwnd;
}

std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd) {
    Table& t = table();
    std::lock_guard lock(t.lock);
    const auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? nullptr : it->second;
}

bool IsLiveWindow(HWND hwnd) {
    Table& t = table();
    std::lock_guard lock(t.lock);
    return t.windows.count(hwnd) != 0;
}

void UnregisterWindow(HWND hwnd) {
    Table& t = table();
    std::lock_guard lock(t.lock);
    t.windows.erase(hwnd);
    t.dialogs.erase(std::remove(t.dialogs.begin(), t.dialogs.end(), hwnd), t.dialogs.end());
    if (t.mainWindow == hwnd) {
        t.mainWindow = nullptr;
    }
    cancelCallsLocked(t, hwnd);
}

std::vector<HWND> LiveDialogs() {
    Table& t = table();
    std::lock_guard lock(t.lock);
    return t.dialogs;
}

HWND MainWindow() {
    Table& t = table();
    std::lock_guard lock(t.lock);
    return t.mainWindow;
}

HWND DefaultOwnerWindow() {
    Table& t = table();
    std::lock_guard lock(t.lock);
    if (t.mainWindow != nullptr) {
        return t.mainWindow;
    }
    return t.dialogs.empty() ? nullptr : t.dialogs.back();
}

void AttachUiThread() {
    Table& t = table();
    std::lock_guard lock(t.lock);
    if (t.uiAttached) {
        return;
    }
    // Other threads wake the user-interface thread by writing to an eventfd, not through
    // Qt's event queue: nothing they allocate travels through Qt, whose locks
    // ThreadSanitizer cannot see; the calls themselves travel under our lock.
    t.wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    t.wakeNotifier = new QSocketNotifier(t.wakeFd, QSocketNotifier::Read);
    QObject::connect(t.wakeNotifier, &QSocketNotifier::activated, [] { runQueuedCalls(); });
    t.uiAttached = true;
    g_uiThread = std::this_thread::get_id();
}

bool IsUiThread() {
    return g_uiThread.load() == std::this_thread::get_id();
}

void ShutDownUi() {
    Table& t = table();
    std::lock_guard lock(t.lock);
    t.shutDown = true;
    cancelCallsLocked(t, nullptr);
}

bool RunOnUiThread(HWND target, std::function<void()> work) {
    if (IsUiThread()) {
        if (target != nullptr && !IsLiveWindow(target)) {
            return false;
        }
        work();
        return true;
    }
    Table& t = table();
    auto call = std::make_shared<UiCall>();
    call->target = target;
    call->work = std::move(work);
    std::unique_lock lock(t.lock);
    if (!t.uiAttached || t.shutDown || (target != nullptr && t.windows.count(target) == 0)) {
        return false;
    }
    t.queued.push_back(call);
    const std::uint64_t wake = 1;
    (void)!write(t.wakeFd, &wake, sizeof wake);
    call->finished.wait(lock, [&] {
        return call->state == UiCall::State::Done || call->state == UiCall::State::Cancelled;
    });
    return call->state == UiCall::State::Done;
}

} // namespace afx
