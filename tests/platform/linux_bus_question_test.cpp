// A question asked on a thread of its own, against a private system bus where a stand-in for
// logind answers Inhibit, or never does: the answer is back before the deadline, and a
// logind that never answers costs whoever waits the deadline and no more, while the thread
// left on the bus holds up no other question and keeps nothing of its caller's.
#include "platform/linux/bus_question.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <unistd.h>

#include "login1_bus.h"
#include "platform/linux/bus/login_manager_bus.h"

namespace {

using namespace std::chrono_literals;
using fwlinux::BusQuestion;
using Clock = BusQuestion::Clock;

bool Eventually(const std::function<bool()>& condition) {
    const auto limit = Clock::now() + 30s;
    while (!condition()) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class BusQuestionTest : public ::testing::Test {
protected:
    // Qt keeps one connection to the system bus per process: one bus for all the cases.
    static void SetUpTestSuite() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fwload-bus-question.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        bus_ = std::make_unique<login1test::Login1Bus>(folder_);
        ASSERT_FALSE(bus_->address().empty());
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_->address().c_str(), 1);
        application_ = std::make_unique<QCoreApplication>(argc_, argv_);
    }
    static void TearDownTestSuite() {
        application_.reset();
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        bus_.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    void TearDown() override { bus_->StopLogin1(); }

    static std::filesystem::path NoDeviceLog() { return folder_ / "no-device.log"; }

    static inline std::filesystem::path folder_;
    static inline std::unique_ptr<login1test::Login1Bus> bus_;
    static inline int argc_ = 1;
    static inline char name_[] = "linux_bus_tests";
    static inline char* argv_[] = {name_, nullptr};
    static inline std::unique_ptr<QCoreApplication> application_;
};

TEST_F(BusQuestionTest, AnAnswerIsBackBeforeTheDeadline) {
    bus_->StartLogin1(NoDeviceLog());
    // Read only once the question is back.
    const auto inhibitor = std::make_shared<int>(-1);
    const auto question = BusQuestion::Ask(
        Clock::now() + 60s, [inhibitor] { *inhibitor = fwlinux::InhibitSleepOnSystemBus(); });
    ASSERT_TRUE(question->Await());
    EXPECT_TRUE(question->Back());
    EXPECT_FALSE(question->Due());
    ASSERT_GE(*inhibitor, 0) << bus_->RecordText();
    ::close(*inhibitor);
    EXPECT_TRUE(Eventually([] { return bus_->Find("release").has_value(); })) << bus_->RecordText();
}

TEST_F(BusQuestionTest, ASilentServiceCostsTheDeadlineAndTheThreadKeepsNothingOfTheCallers) {
    bus_->StartLogin1(NoDeviceLog(), {"--silent"});
    auto taken = std::make_shared<int>(-1);
    const std::weak_ptr<int> takenLeft = taken;
    auto question = BusQuestion::Ask(Clock::now() + 200ms, [taken = std::move(taken)] {
        *taken = fwlinux::InhibitSleepOnSystemBus();
    });
    const std::weak_ptr<BusQuestion> questionLeft = question;

    EXPECT_FALSE(question->Await()) << "back though logind never answers";
    EXPECT_FALSE(question->Due()) << "still awaited past its deadline";
    EXPECT_TRUE(Eventually([] { return bus_->Find("inhibit").has_value(); }))
        << "the question never reached logind";
    EXPECT_FALSE(bus_->Find("answer").has_value()) << bus_->RecordText();

    // The thread on the bus holds up no other question.
    const auto answered = std::make_shared<bool>(false);
    const auto other = BusQuestion::Ask(Clock::now() + 60s, [answered] { *answered = true; });
    ASSERT_TRUE(other->Await());
    EXPECT_TRUE(*answered);

    // The caller lets go of the question; the call's own limit on the bus brings the thread
    // back, and it leaves nothing behind.
    question.reset();
    EXPECT_TRUE(Eventually([&] { return questionLeft.expired() && takenLeft.expired(); }))
        << "the thread kept what it took";
}

} // namespace
