#include "platform/win32/output_drain.h"

#include <sys/prctl.h>

#include <thread>

namespace win32 {

namespace {

// A USB transfer completes within a frame (1 ms, or 0.125 ms at high speed). Asking every
// 25 us keeps a completed write within about that of the driver, without keeping a core busy.
constexpr auto POLL_INTERVAL = std::chrono::microseconds(25);
// The kernel may otherwise stretch each short sleep by its default slack of 50 us.
constexpr unsigned long POLL_TIMER_SLACK_NS = 5000;

// Tightens the calling thread's timer slack for the wait, and gives the old one back.
class TightTimerSlack {
public:
    TightTimerSlack() : m_previous(::prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0)) {
        ::prctl(PR_SET_TIMERSLACK, POLL_TIMER_SLACK_NS, 0, 0, 0);
    }
    ~TightTimerSlack() {
        if (m_previous > 0) {
            ::prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(m_previous), 0, 0, 0);
        }
    }
    TightTimerSlack(const TightTimerSlack&) = delete;
    TightTimerSlack& operator=(const TightTimerSlack&) = delete;

private:
    const int m_previous;
};

} // namespace

bool WaitForOutputDrain(const std::function<int()>& bytesQueued,
                        std::optional<DrainClock::time_point> deadline) {
    if (bytesQueued() <= 0) {
        return true;
    }
    const TightTimerSlack slack;
    for (;;) {
        if (deadline && DrainClock::now() >= *deadline) {
            return false;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
        if (bytesQueued() <= 0) {
            return true;
        }
    }
}

} // namespace win32
