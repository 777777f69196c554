// Waiting for a device's output queue to empty. A write counts as complete only once
// its bytes have left the kernel, or the next purge could throw their tail away.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace win32 {

using DrainClock = std::chrono::steady_clock;

// Asks `bytesQueued` until it reports an empty queue (true) or `deadline` has passed
// (false); without a deadline it waits as long as it takes.
bool WaitForOutputDrain(const std::function<int()>& bytesQueued,
                        std::optional<DrainClock::time_point> deadline);

} // namespace win32
