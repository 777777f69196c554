// Soak: consecutive whole updates in one process against one simulated device. Too slow
// for every test run; scripts/soak.sh runs it.
#include <chrono>
#include <cstdlib>
#include <iostream>

#include "stress_harness.h"

namespace e2e {
namespace {

using SoakTest = StressTest;

const BoxSeen kSuccess{"Downloading OK !!!\r\n", MB_OK | MB_ICONEXCLAMATION};

// Unset gives 50 runs. Text that is not a number becomes 0 and is raised to 3, the least that
// leaves a run after the baseline taken at run 2.
int Runs() {
    const char* runs = std::getenv("FWLOAD_SOAK_RUNS");
    return runs != nullptr ? std::max(3, std::atoi(runs)) : 50;
}

TEST_F(SoakTest, ConsecutiveUpdatesStayByteExactAndLeaveNothingBehind) {
    const auto start = std::chrono::steady_clock::now();
    ConnectDevice(StressGeometry());
    const KindUpdate firmware = SmallUpdate(KIND_FIRMWARE, 21);
    ChooseUpdates({firmware});
    const int runs = Runs();
    int descriptorsAfterSecond = 0;
    int threadsAfterSecond = 0;
    for (int run = 1; run <= runs; ++run) {
        // The check below expects exactly one box, so the previous run's box must be gone first.
        automation::ClearMessageBoxesSeen();
        ASSERT_TRUE(RunDownload()) << "run " << run;
        ASSERT_EQ(Boxes(), std::vector<BoxSeen>{kSuccess}) << "run " << run;
        // Only firmware is chosen, so each run makes one transfer and the run number is also the
        // transfer number.
        ASSERT_EQ(FirstDifference(Recorded(run), firmware.deviceContents), std::nullopt)
            << "run " << run;
        // Taken after the second run, so that whatever the first runs open once and keep is not
        // counted as growth.
        if (run == 2) {
            descriptorsAfterSecond = OpenDescriptorCount();
            threadsAfterSecond = ThreadCount();
        }
    }
    const int descriptors = OpenDescriptorCount();
    const int threads = ThreadCount();
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    std::cout << "soak: " << runs << " runs in " << seconds.count()
              << " s; after run 2: " << descriptorsAfterSecond << " descriptors, "
              << threadsAfterSecond << " threads; after run " << runs << ": " << descriptors
              << " descriptors, " << threads << " threads\n";
    // Fewer than the baseline passes too; only growth over the later runs fails.
    EXPECT_LE(descriptors, descriptorsAfterSecond);
    EXPECT_LE(threads, threadsAfterSecond);
}

} // namespace
} // namespace e2e
