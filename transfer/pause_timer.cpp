#include "transfer/pause_timer.h"

#include <chrono>
#include <cmath>

#include "device/reply_handoff.h"
#include "platform/linux/precise_sleep.h"

void RunPause(double us, PauseTimer& timer) {
    // Rounded up: a pause is never shorter than laid down.
    const auto length = static_cast<std::int64_t>(std::ceil(us * 1000.0));
    const std::int64_t deadline = timer.NowNs() + length;
    const std::int64_t spin = timer.SpinNs();
    while (!timer.Ended()) {
        const std::int64_t now = timer.NowNs();
        if (now >= deadline) {
            return;
        }
        if (deadline - now > spin) {
            timer.SleepUntilNs(deadline - spin);
        }
    }
}

std::int64_t MonotonicPauseTimer::NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void MonotonicPauseTimer::SleepUntilNs(std::int64_t deadline) {
    // The count first, then the test: whatever ends the pause from now on wakes the sleep.
    const std::uint32_t seen = WorkerWakeCount();
    if (!Ended()) {
        AwaitWorkerWakeUntil(seen, deadline);
    }
}

std::int64_t MonotonicPauseTimer::SpinNs() {
    return fwlinux::PauseSpinNs();
}
