// The worker's mandated pauses. Made to last their length whatever the scheduler does, as
// a busy-wait on the performance counter does, but without holding a core: the worker
// sleeps to a deadline and spins only the last stretch that a wake-up may be late by.
#pragma once

#include <cstdint>
#include <functional>

// The clock and the sleep a pause runs on: the monotonic clock and the worker's wake-ups
// in the window, virtual time in the simulator of whole updates.
class PauseTimer {
public:
    virtual ~PauseTimer() = default;
    virtual std::int64_t NowNs() = 0;
    // Sleeps until the time, or until something may have ended the pause (a stop, a lost
    // port): whichever comes first. May also return early for nothing.
    virtual void SleepUntilNs(std::int64_t deadline) = 0;
    // The pause is to end now: the window is closing, or the device is gone.
    virtual bool Ended() = 0;
    // How long before the deadline a sleep must end for the rest, spun, to end the pause
    // on time: what a wake-up may be late by.
    virtual std::int64_t SpinNs() = 0;
};

// Returns once `us` microseconds have passed, never sooner, or once the pause has ended.
void RunPause(double us, PauseTimer& timer);

// The pause on the monotonic clock: sleeps on the worker's wake-ups (device/reply_handoff.h),
// so that whatever ends the pause (a stop, a lost port) wakes it at once, and spins the last
// stretch that a wake-up may be late by (platform/linux/precise_sleep.h).
class MonotonicPauseTimer final : public PauseTimer {
public:
    // ended() says whether the pause is to end now.
    explicit MonotonicPauseTimer(std::function<bool()> ended) : m_ended(std::move(ended)) {}
    std::int64_t NowNs() override;
    void SleepUntilNs(std::int64_t deadline) override;
    bool Ended() override { return m_ended(); }
    std::int64_t SpinNs() override;

private:
    std::function<bool()> m_ended;
};
