#include "platform/linux/precise_sleep.h"

#include <cstdio>
#include <sys/prctl.h>
#include <time.h>

namespace fwlinux {
namespace {

// Measured here (a virtual machine, high-resolution timers, a timer slack of 1 ns; see
// bench/pause_bench.cpp): 2000 sleeps to a deadline 1 ms ahead woke 13 to 23 us late in
// nine of ten, 70 to 120 us in the worst one of a hundred. A pause of 1 ms then spins
// about 20 us, 2% of a core, and one in a hundred lasts tens of microseconds more than
// laid down, never less.
constexpr std::int64_t WAKE_LATENESS_NS = 25'000;
// High-resolution timers step by a nanosecond; coarse ones by a scheduler tick.
constexpr std::int64_t PRECISE_RESOLUTION_NS = 1'000;

} // namespace

void KeepThisThreadsTimersPrecise() {
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

std::int64_t PauseSpinForResolution(std::int64_t resolutionNs) {
    if (resolutionNs <= PRECISE_RESOLUTION_NS) {
        return WAKE_LATENESS_NS;
    }
    // A sleep may end a whole step late.
    return resolutionNs + WAKE_LATENESS_NS;
}

std::int64_t PauseSpinNs() {
    static const std::int64_t spin = [] {
        timespec resolution{};
        ::clock_getres(CLOCK_MONOTONIC, &resolution);
        const std::int64_t step =
            std::int64_t{resolution.tv_sec} * 1'000'000'000 + std::int64_t{resolution.tv_nsec};
        if (step > PRECISE_RESOLUTION_NS) {
            std::fprintf(stderr,
                         "fwload: this system's timers step by %lld us: the updater's pauses "
                         "shorter than that hold a processor core\n",
                         static_cast<long long>(step / 1000));
        }
        return PauseSpinForResolution(step);
    }();
    return spin;
}

} // namespace fwlinux
