// What a completed write costs beyond the driver's own drain time. The driver's output
// queue is stood in for by a count that reads non-zero until a fixed time after the write:
// 0.125 ms (a full-speed USB frame's eighth) and 1 ms (a whole frame).
// Reported per wait: wall time over the drain ("overshoot_us", "overshoot_max_us") and the
// waiting thread's CPU time ("cpu_us").
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>

#include "platform/win32/output_drain.h"

namespace {

using win32::DrainClock;

double ThreadCpuMicroseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e6 + static_cast<double>(time.tv_nsec) / 1e3;
}

void BM_WaitForOutputDrain(benchmark::State& state) {
    const auto drain = std::chrono::microseconds(state.range(0)) / 1000.0;
    double overshootSum = 0;
    double overshootMax = 0;
    const double cpuBefore = ThreadCpuMicroseconds();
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
    const auto waits = std::max(static_cast<double>(state.iterations()), 1.0);
    state.counters["cpu_us"] = (ThreadCpuMicroseconds() - cpuBefore) / waits;
    state.counters["overshoot_us"] = overshootSum / waits;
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
