// Sleeps that end within microseconds of their deadline: the worker's pauses sleep to it
// and spin only the last stretch, rather than hold a core for the whole pause.
#pragma once

#include <cstdint>

namespace fwlinux {

// The calling thread's sleeps wake as close to their deadline as the timers allow: its
// timer slack, 50 us by default, becomes the least.
void KeepThisThreadsTimersPrecise();

// How long before a pause's end its sleep must end, for the rest, spun, to end the pause
// on time. Where the monotonic clock's timers are coarse (a kernel without high-resolution
// timers), a pause shorter than their step is spun whole, as a busy-wait would, and
// standard error is told so once.
std::int64_t PauseSpinNs();

// The stretch to spin for timers of this resolution.
std::int64_t PauseSpinForResolution(std::int64_t resolutionNs);

} // namespace fwlinux
