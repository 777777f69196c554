#include "platform/linux/sleep_inhibitor.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <utility>

#include "platform/linux/modem_manager_check.h"

namespace fwlinux {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait for the answer looks at its giveUp(): a window's EXIT or a lost device
// is not held up for longer than this.
constexpr auto GIVE_UP_SLICE = std::chrono::milliseconds(10);

} // namespace

// Shared with the thread that asks, which may outlive the inhibitor (stuck on the bus).
struct SleepInhibitor::State {
    std::mutex lock;
    std::condition_variable answered;
    InhibitCall call;
    bool wanted = false;
    int fd = -1;
    // A question is out, and when whoever awaits it stops waiting.
    bool asking = false;
    Clock::time_point deadline;
};

SleepInhibitor::SleepInhibitor(std::chrono::milliseconds deadline)
    : m_state(std::make_shared<State>()), m_deadline(deadline) {}

SleepInhibitor::~SleepInhibitor() {
    Stop();
}

void SleepInhibitor::SetCall(InhibitCall call) {
    std::lock_guard guard(m_state->lock);
    m_state->call = std::move(call);
}

void SleepInhibitor::Hold() {
    InhibitCall call;
    {
        State& s = *m_state;
        std::lock_guard guard(s.lock);
        s.wanted = true;
        if (s.fd >= 0 || s.asking || !s.call) {
            return;
        }
        s.asking = true;
        s.deadline = Clock::now() + m_deadline;
        call = s.call;
    }
    // Left to itself: a bus that never answers keeps this thread until the process ends.
    std::thread([state = m_state, call = std::move(call)] {
        const int fd = call();
        int unwanted = -1;
        {
            std::lock_guard guard(state->lock);
            state->asking = false;
            if (fd >= 0 && state->wanted && state->fd < 0) {
                state->fd = fd;
            } else {
                // The run ended meanwhile: held by no one, the inhibitor goes at once.
                unwanted = fd;
            }
        }
        state->answered.notify_all();
        if (unwanted >= 0) {
            ::close(unwanted);
        }
    }).detach();
}

bool SleepInhibitor::AwaitHeld(const std::function<bool()>& giveUp) {
    State& s = *m_state;
    std::unique_lock guard(s.lock);
    for (;;) {
        if (s.fd >= 0) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!s.asking || now >= s.deadline) {
            return false;
        }
        guard.unlock();
        if (giveUp()) {
            return false;
        }
        guard.lock();
        if (s.fd < 0 && s.asking) {
            s.answered.wait_until(guard, std::min(s.deadline, now + GIVE_UP_SLICE));
        }
    }
}

void SleepInhibitor::Release() {
    int held = -1;
    {
        std::lock_guard guard(m_state->lock);
        m_state->wanted = false;
        held = std::exchange(m_state->fd, -1);
    }
    if (held >= 0) {
        ::close(held);
    }
}

bool SleepInhibitor::Held() const {
    std::lock_guard guard(m_state->lock);
    return m_state->fd >= 0;
}

bool SleepInhibitor::Stop() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->call = nullptr;
    }
    Release();
    std::lock_guard guard(m_state->lock);
    return !m_state->asking;
}

SleepInhibitor& UpdaterSleepInhibitor() {
    // Never destroyed: a worker may still let go of it while the process ends. The system
    // bus is given as long as the ModemManager check gives it.
    static auto* inhibitor = new SleepInhibitor(ModemManagerCheckDeadline());
    return *inhibitor;
}

void SetSleepInhibitCall(InhibitCall call) {
    UpdaterSleepInhibitor().SetCall(std::move(call));
}

bool StopSleepInhibitCalls() {
    return UpdaterSleepInhibitor().Stop();
}

} // namespace fwlinux
