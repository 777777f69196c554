// The worker's mandated pauses. Made to last their length whatever the scheduler does, as
// a busy-wait on the performance counter does, but without holding a core: the worker
// sleeps to a deadline and spins only the last stretch that a wake-up may be late by.
#pragma once

#include <cstdint>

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
