// The inhibitor's keeping, with a stand-in for the call to logind: the descriptor it
// answers with is the write end of a pipe whose read end the test watches for the hang-up
// that tells logind the inhibitor is gone.
#include "platform/linux/sleep_inhibitor.h"

#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <thread>
#include <vector>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A logind that answers when the test lets it, with a fresh inhibitor each time.
class StandInLogind {
public:
    ~StandInLogind() {
        Answer();
        // The call's thread must be done with this object before it goes.
        std::unique_lock guard(lock_);
        changed_.wait(guard, [&] { return inCall_ == 0; });
        for (const int fd : readEnds_) {
            ::close(fd);
        }
    }

    fwlinux::InhibitCall Call() {
        return [this] {
            std::unique_lock guard(lock_);
            ++calls_;
            ++inCall_;
            changed_.wait(guard, [&] { return answering_; });
            int ends[2];
            EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
            readEnds_.push_back(ends[0]);
            --inCall_;
            changed_.notify_all();
            return ends[1];
        };
    }
    // From now on every call is answered at once.
    void Answer() {
        std::lock_guard guard(lock_);
        answering_ = true;
        changed_.notify_all();
    }
    int Calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }
    bool CallsBack() {
        std::lock_guard guard(lock_);
        return inCall_ == 0;
    }
    // The inhibitor of the call, from 1, was answered and has been let go: its pipe hung up.
    bool Released(int call, std::chrono::milliseconds within = 5s) {
        int readEnd = -1;
        {
            std::unique_lock guard(lock_);
            if (!changed_.wait_for(guard, within,
                                   [&] { return static_cast<int>(readEnds_.size()) >= call; })) {
                return false;
            }
            readEnd = readEnds_[call - 1];
        }
        pollfd hangUp{readEnd, POLLIN, 0};
        return ::poll(&hangUp, 1, static_cast<int>(within.count())) == 1;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool answering_ = false;
    int calls_ = 0;
    int inCall_ = 0;
    std::vector<int> readEnds_;
};

bool Never() {
    return false;
}

bool Eventually(const std::function<bool()>& condition) {
    const auto limit = Clock::now() + 10s;
    while (!condition()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(SleepInhibitorTest, HeldUntilReleasedAndOneQuestionPerHolding) {
    StandInLogind logind;
    logind.Answer();
    fwlinux::SleepInhibitor inhibitor(60s);
    inhibitor.SetCall(logind.Call());

    inhibitor.Hold();
    EXPECT_TRUE(inhibitor.AwaitHeld(Never));
    inhibitor.Hold(); // a later file of the same run
    EXPECT_TRUE(inhibitor.AwaitHeld(Never));
    EXPECT_EQ(logind.Calls(), 1);
    EXPECT_FALSE(logind.Released(1, 0ms));

    inhibitor.Release();
    EXPECT_TRUE(logind.Released(1, 0ms)) << "still held after the release";
    EXPECT_FALSE(inhibitor.Held());

    // The next run asks anew.
    inhibitor.Hold();
    EXPECT_TRUE(inhibitor.AwaitHeld(Never));
    EXPECT_EQ(logind.Calls(), 2);
    EXPECT_TRUE(inhibitor.Stop());
    EXPECT_TRUE(logind.Released(2, 0ms)) << "still held after the stop";
    inhibitor.Hold();
    EXPECT_EQ(logind.Calls(), 2) << "asked after the stop";
}

TEST(SleepInhibitorTest, ASilentLogindHoldsNothingUpAndItsLateAnswerIsClosed) {
    StandInLogind logind;
    fwlinux::SleepInhibitor inhibitor(200ms);
    inhibitor.SetCall(logind.Call());

    const auto start = Clock::now();
    inhibitor.Hold();
    EXPECT_FALSE(inhibitor.AwaitHeld(Never));
    EXPECT_GE(Clock::now() - start, 200ms) << "did not wait for the answer";
    EXPECT_LT(Clock::now() - start, 5s) << "waited past the deadline";

    // The run ends before the answer comes: whatever comes later is let go at once.
    inhibitor.Release();
    EXPECT_FALSE(inhibitor.Stop()) << "the call has not come back";
    logind.Answer();
    EXPECT_TRUE(logind.Released(1)) << "an answer that came after the release was kept";
    EXPECT_TRUE(Eventually([&] { return inhibitor.Stop(); }));
}

TEST(SleepInhibitorTest, AStuckQuestionIsNotAskedAgainAndAStopEndsTheWait) {
    StandInLogind logind;
    fwlinux::SleepInhibitor inhibitor(60s);
    inhibitor.SetCall(logind.Call());

    inhibitor.Hold();
    const auto start = Clock::now();
    EXPECT_FALSE(inhibitor.AwaitHeld([] { return true; }));
    EXPECT_LT(Clock::now() - start, 5s) << "the wait went on after a stop";
    ASSERT_TRUE(Eventually([&] { return logind.Calls() == 1; }));
    inhibitor.Release();

    // The next run finds the question still out: it takes that one's answer.
    inhibitor.Hold();
    logind.Answer();
    EXPECT_TRUE(Eventually([&] { return inhibitor.Held(); })) << "the late answer was lost";
    EXPECT_FALSE(logind.Released(1, 0ms));
    inhibitor.Release();
    EXPECT_TRUE(logind.Released(1, 0ms));
    EXPECT_TRUE(Eventually([&] { return inhibitor.Stop(); }));
    EXPECT_EQ(logind.Calls(), 1) << "a stuck bus was asked again";
}

} // namespace
