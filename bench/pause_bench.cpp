// The worker's mandated pauses as they ship: how much longer than laid down each one lasts,
// and how much of a core the pauses cost. On a thread whose timers are kept precise, as
// the download worker's are; first the bare lateness of a sleep to a deadline, which
// decides how long the end of a pause must be spun.
//
// Usage: pause_bench [--count N]   (N pauses of each length, default 2000)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "device/reply_handoff.h"
#include "platform/linux/precise_sleep.h"
#include "transfer/pause_timer.h"

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

double ThreadCpuSeconds() {
    timespec used{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) / 1e9;
}

// Microseconds at the given share of the sorted figures.
double At(const std::vector<std::int64_t>& sorted, double share) {
    const auto index = static_cast<std::size_t>(share * static_cast<double>(sorted.size() - 1));
    return static_cast<double>(sorted[index]) / 1000.0;
}

void Print(const char* what, std::vector<std::int64_t> late, double cpu, double wall) {
    std::sort(late.begin(), late.end());
    std::printf("%-26s late by (us): min %7.1f  p50 %7.1f  p90 %7.1f  p99 %7.1f  max %7.1f"
                "   CPU %5.1f%% of a core\n",
                what, At(late, 0), At(late, 0.5), At(late, 0.9), At(late, 0.99), At(late, 1),
                100.0 * cpu / wall);
}

} // namespace

int main(int argc, char** argv) {
    int count = 2000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0) {
            count = std::max(10, std::atoi(argv[i + 1]));
        }
    }
    fwlinux::KeepThisThreadsTimersPrecise();
    std::printf("%d of each; the last %.1f us of a pause are spun\n", count,
                static_cast<double>(fwlinux::PauseSpinNs()) / 1000.0);

    // A sleep to a deadline 1 ms ahead, as a pause's sleep is made.
    {
        std::vector<std::int64_t> late;
        const double cpu = ThreadCpuSeconds();
        const std::int64_t began = NowNs();
        for (int i = 0; i < count; ++i) {
            const std::int64_t deadline = NowNs() + 1'000'000;
            AwaitWorkerWakeUntil(WorkerWakeCount(), deadline);
            late.push_back(NowNs() - deadline);
        }
        Print("a sleep to 1 ms ahead", late, ThreadCpuSeconds() - cpu,
              static_cast<double>(NowNs() - began) / 1e9);
    }
    // The pauses themselves, of the lengths the protocol lays down most often.
    for (const double us : {1000.0, 100000.0}) {
        MonotonicPauseTimer timer([] { return false; });
        std::vector<std::int64_t> late;
        const int pauses = us > 10000 ? std::max(10, count / 100) : count;
        const double cpu = ThreadCpuSeconds();
        const std::int64_t began = NowNs();
        for (int i = 0; i < pauses; ++i) {
            const std::int64_t start = NowNs();
            RunPause(us, timer);
            late.push_back(NowNs() - start - static_cast<std::int64_t>(us * 1000));
        }
        const std::string what = "a pause of " + std::to_string(static_cast<int>(us)) + " us";
        Print(what.c_str(), late, ThreadCpuSeconds() - cpu,
              static_cast<double>(NowNs() - began) / 1e9);
        if (*std::min_element(late.begin(), late.end()) < 0) {
            std::printf("a pause ended before its length\n");
            return 1;
        }
    }
    return 0;
}
