// A scripted update keeps the machine awake while it sends: logind's inhibitor is taken on
// the system bus before the first packet and let go when the run ends, also when a signal
// stops it. A bus without logind, or a logind that never answers, changes nothing. The bus
// is a private one of the test's; a stand-in for logind records each call and when its
// descriptor is closed.
#include <chrono>
#include <csignal>

#include "cli_test_support.h"
#include "login1_bus.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
using login1test::Login1Bus;

constexpr const char* kInhibitArguments = "sleep:shutdown:idle|fwload|Updating a device|block";
// The deadline of a question to the system bus.
constexpr auto BUS_DEADLINE = 2s;

enum class Login1 { Answers, Missing, Silent };
enum class Ending { Success, Failure, Signal };

struct ShellCase {
    const char* name;
    Login1 login1;
    Ending ending;
    std::uint32_t packets; // of the device's area, each 256 bytes
    std::vector<std::string> deviceKnobs;
};

void PrintTo(const ShellCase& c, std::ostream* out) {
    *out << c.name;
}

class SleepInhibitorShellTest : public CommandTest,
                                public ::testing::WithParamInterface<ShellCase> {};

TEST_P(SleepInhibitorShellTest, HeldWhileTheTransferRuns) {
    const ShellCase& c = GetParam();
    Login1Bus bus(folder() / "bus");
    ASSERT_FALSE(bus.address().empty());
    if (c.login1 != Login1::Missing) {
        bus.StartLogin1(DeviceLog("dev"), c.login1 == Login1::Silent
                                              ? std::vector<std::string>{"--silent"}
                                              : std::vector<std::string>{});
    }
    auto& device =
        StartDevice("dev", With({"--block-size", "256", "--block-count", std::to_string(c.packets)},
                                c.deviceKnobs));
    const Bytes body = fwimage::PatternBody(c.packets * 200, 5);
    const auto file = FirmwareFile("update.EFM", body);
    auto environment = Environment();
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();

    CommandProcess run({"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
                       environment, false);
    const auto opened = [&] { return !simtest::logLines(DeviceLog("dev"), "EV open").empty(); };
    if (c.login1 == Login1::Silent) {
        // Asked, never answered: the transfer waits no longer than the bus's deadline.
        ASSERT_TRUE(simtest::waitFor([&] { return bus.Find("inhibit").has_value(); }, RUN_LIMIT));
        const auto asked = std::chrono::steady_clock::now();
        ASSERT_TRUE(simtest::waitFor(opened, RUN_LIMIT));
        EXPECT_LT(std::chrono::steady_clock::now() - asked, BUS_DEADLINE + 2s);
    }
    if (c.ending == Ending::Signal) {
        ASSERT_TRUE(simtest::waitFor(
            [&] { return !simtest::logLines(DeviceLog("dev"), "EV packet 2 ok").empty(); },
            RUN_LIMIT));
        run.signal(SIGTERM);
    }
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << "still running, or killed by signal " << result.status;

    switch (c.ending) {
    case Ending::Success:
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(SameBytes(Recorded("dev", 1), WholeArea(body, c.packets * 256)));
        break;
    case Ending::Failure:
        EXPECT_EQ(result.status, 1) << result.err;
        break;
    case Ending::Signal:
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
        break;
    }
    // Nothing to say about logind, whatever it did.
    EXPECT_EQ(result.err.find("login"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("nhibit"), std::string::npos) << result.err;

    if (c.login1 != Login1::Answers) {
        return;
    }
    const auto inhibit = bus.Find("inhibit");
    const auto answer = bus.Find("answer");
    ASSERT_TRUE(inhibit && answer) << bus.RecordText();
    EXPECT_EQ(inhibit->arguments, kInhibitArguments);
    EXPECT_EQ(answer->starts, 0) << "answered after the data phase began\n" << bus.RecordText();
    // Once the process has ended, its descriptor is closed whatever the code did: the
    // release must have been seen by then.
    ASSERT_TRUE(simtest::waitFor([&] { return bus.Find("release").has_value(); }))
        << bus.RecordText();
    const int releasedAt = bus.Find("release")->packets;
    switch (c.ending) {
    case Ending::Success:
        EXPECT_EQ(releasedAt, static_cast<int>(c.packets)) << bus.RecordText();
        break;
    case Ending::Failure:
        EXPECT_EQ(releasedAt, 2) << bus.RecordText();
        break;
    case Ending::Signal:
        EXPECT_GE(releasedAt, 2) << bus.RecordText();
        EXPECT_LT(releasedAt, static_cast<int>(c.packets)) << bus.RecordText();
        break;
    }
    EXPECT_FALSE(bus.Find("inhibit", 2)) << "asked twice in one run\n" << bus.RecordText();
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SleepInhibitorShellTest,
    ::testing::Values(
        ShellCase{"Success", Login1::Answers, Ending::Success, 16, {}},
        // Packet 3 rejected eleven times: "Download Fail!!!".
        ShellCase{"Failure",
                  Login1::Answers,
                  Ending::Failure,
                  16,
                  {"--reject-packet", "3", "--reject-times", "11"}},
        // SIGTERM while packets flow (each answer 20 ms late, so that they still do).
        ShellCase{"Sigterm", Login1::Answers, Ending::Signal, 64, {"--reply-delay-ms", "20"}},
        ShellCase{"NoLogin1OnTheBus", Login1::Missing, Ending::Success, 16, {}},
        ShellCase{"Login1NeverAnswers", Login1::Silent, Ending::Success, 16, {}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clitest
