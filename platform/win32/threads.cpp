/*
 * Runs Windows-style threads on detached std::threads. The native thread is launched at once in
 * either case but waits for the started signal, which CreateThread sets itself unless the thread
 * is to be suspended, leaving that to ResumeThread. Once the routine returns, the thread sets
 * ended, the signal its handle offers to waiters.
 */
#include <atomic>
#include <memory>
#include <thread>

#include "platform/win32/kernel_object.h"

namespace {

std::atomic<DWORD> g_nextThreadId{1};

// Shared by the handle and the running thread: either may go first.
struct ThreadState {
    win32::Signal started{true, false};
    win32::Signal ended{true, false};
    std::atomic<bool> resumed{false};
};

class ThreadObject : public win32::WaitableObject {
public:
    explicit ThreadObject(std::shared_ptr<ThreadState> state) : m_state(std::move(state)) {}
    win32::Signal& WaitSignal() override { return m_state->ended; }
    ThreadState& State() { return *m_state; }

private:
    std::shared_ptr<ThreadState> m_state;
};

} // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE startAddress,
                    LPVOID parameter, DWORD creationFlags, LPDWORD threadId) {
    auto state = std::make_shared<ThreadState>();
    const DWORD id = g_nextThreadId.fetch_add(1);
    std::thread([state, startAddress, parameter] {
        state->started.Wait(std::nullopt);
        startAddress(parameter);
        state->ended.Set();
    }).detach();
    // Without CREATE_SUSPENDED the routine may be running, or even have ended, before the caller
    // receives the id and the handle.
    if ((creationFlags & CREATE_SUSPENDED) == 0) {
        state->resumed = true;
        state->started.Set();
    }
    if (threadId != nullptr) {
        *threadId = id;
    }
    return win32::RegisterHandle(new ThreadObject(state));
}

// A thread is suspended at most once, before it starts; the previous suspend count is
// returned as on Windows.
DWORD ResumeThread(HANDLE thread) {
    auto object = win32::LookupHandle<ThreadObject>(thread);
    if (object == nullptr) {
        return static_cast<DWORD>(-1);
    }
    // The exchange lets just one caller see false: that one starts the thread and returns 1, later
    // ones get 0.
    if (object->State().resumed.exchange(true)) {
        return 0;
    }
    object->State().started.Set();
    return 1;
}

// The priority is ignored; the result tells only whether the handle is a thread's.
BOOL SetThreadPriority(HANDLE thread, int) {
    return win32::LookupHandle<ThreadObject>(thread) != nullptr ? TRUE : FALSE;
}
