#include "transfer/pause_timer.h"

#include <cmath>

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
