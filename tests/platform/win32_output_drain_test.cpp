// The wait for a device's output queue, against a stand-in queue count.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/win32/output_drain.h"

namespace {

using win32::DrainClock;
using namespace std::chrono_literals;

TEST(OutputDrain, ReturnsOnceTheQueueEmpties) {
    int asked = 0;
    // The queue empties on the fifth look; no deadline, so only the queue ends the wait.
    EXPECT_TRUE(win32::WaitForOutputDrain([&asked] { return ++asked < 5 ? 100 : 0; }, {}));
    EXPECT_EQ(asked, 5);
}

TEST(OutputDrain, AQueueThatNeverEmptiesFailsAtTheDeadlineNotBefore) {
    const auto start = DrainClock::now();
    const auto deadline = start + 30ms;
    int asked = 0;
    EXPECT_FALSE(win32::WaitForOutputDrain([&asked] { return ++asked, 1; }, deadline));
    EXPECT_GE(DrainClock::now(), deadline);
    // It waited between looks rather than asking as fast as it could.
    EXPECT_LT(asked, 30000);
}

} // namespace
