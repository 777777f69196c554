// What a completed write costs beyond the driver's own drain time. The driver's output
// queue is stood in for by a count that reads non-zero until a fixed time after the write:
// 0.125 ms (a full-speed USB frame's eighth) and 1 ms (a whole frame).
// Reported per wait: wall time over the drain ("overshoot_us") and CPU time used.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include "platform/win32/output_drain.h"

namespace {

using win32::DrainClock;

void BM_WaitForOutputDrain(benchmark::State& state) {
    const auto drain = std::chrono::microseconds(state.range(0)) / 1000.0;
    double overshootSum = 0;
    double overshootMax = 0;
    for (auto _ : state) {
        const auto written = DrainClock::now();
        const auto empty = written + std::chrono::duration_cast<DrainClock::duration>(drain);
        const bool drained =
            win32::WaitForOutputDrain([empty] { return DrainClock::now() < empty ? 64 : 0; },
                                      written + std::chrono::seconds(1));
        const double overshoot =
            std::chrono::duration<double, std::micro>(DrainClock::now() - empty).count();
        if (!drained) {
            state.SkipWithError("the wait timed out");
            break;
        }
        overshootSum += overshoot;
        overshootMax = std::max(overshootMax, overshoot);
    }
    const auto waits = static_cast<double>(state.iterations());
    state.counters["overshoot_us"] = overshootSum / std::max(waits, 1.0);
    state.counters["overshoot_max_us"] = overshootMax;
}

// The argument is the drain time in nanoseconds.
BENCHMARK(BM_WaitForOutputDrain)
    ->Arg(125000)
    ->Arg(1000000)
    ->UseRealTime()
    ->Repetitions(3)
    ->ReportAggregatesOnly(false)
    ->Iterations(2000);

} // namespace

BENCHMARK_MAIN();
