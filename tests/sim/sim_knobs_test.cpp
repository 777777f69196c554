// The ways the simulator can be told to misbehave, each as the updater will meet it.
#include <filesystem>

#include "host_protocol.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class SimKnobs : public SimTest {
protected:
    void startRangeTransfer(HostPort& port, std::uint32_t count) {
        const auto opened = openTransfer(port, 's');
        ASSERT_EQ(opened.size(), 9u);
        ASSERT_EQ(opened[0], 'Y');
        port.send(littleEndian(0x10000, 4) + littleEndian(count, 4));
        ASSERT_EQ(port.read(1), "Y");
        port.command('e');
        ASSERT_EQ(port.read(1), "Y");
    }

    std::map<std::string, std::string> record1() { return readKeyValues(record(1, "txt")); }
};

TEST_F(SimKnobs, RejectedPacketIsRejectedTheGivenTimesInARowThenAccepted) {
    auto& sim = startSim({"--reject-packet", "2", "--reject-times", "3"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 768);
    const auto packets = packetsFor(patternBody(768), 3);
    EXPECT_EQ(sendPacket(port, packets[0]), "YP");
    for (int attempt = 1; attempt <= 3; ++attempt) {
        EXPECT_EQ(sendPacket(port, packets[1]), "YR") << "attempt " << attempt;
    }
    EXPECT_EQ(sendPacket(port, packets[1]), "YP");
    EXPECT_EQ(sendPacket(port, packets[2]), "YP");
    EXPECT_EQ(readFile(record(1, "bin")), packets[0] + packets[1] + packets[2]);
    EXPECT_EQ(record1()["state"], "complete");
}

TEST_F(SimKnobs, EndAfterAnswersEToThatPacketAndEndsTheTransfer) {
    auto& sim = startSim({"--end-after", "2"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 4096);
    const auto packets = packetsFor(patternBody(1000), 2);
    EXPECT_EQ(sendPacket(port, packets[0]), "YP");
    EXPECT_EQ(sendPacket(port, packets[1]), "YE");
    EXPECT_EQ(readFile(record(1, "bin")), packets[0] + packets[1]);
    EXPECT_EQ(record1()["state"], "ended-by-E");
    EXPECT_EQ(record1()["packets"], "2");
    port.command('i');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
}

TEST_F(SimKnobs, IgnoredOpeningCommandsGetNoAnswerAtAll) {
    auto& sim = startSim({"--ignore", "usd"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    for (const char opening : {'u', 'd', 's'}) {
        port.command(opening);
        port.command('i');
        // Answers keep their order: had the opening command been answered, its 'Y'
        // would come first.
        EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER")) << opening;
    }
    EXPECT_FALSE(std::filesystem::exists(record(1, "txt")));
}

TEST_F(SimKnobs, VanishAfterLeavesTheMapAndHangsUpAfterAcceptingThePacket) {
    auto& sim = startSim({"--vanish-after", "1"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 4096);
    const auto packet = packetsFor(patternBody(4096), 1)[0];
    EXPECT_EQ(sendPacket(port, packet), "YP");
    EXPECT_EQ(sim.waitForExit(10s), 0);
    EXPECT_FALSE(std::filesystem::exists(mapPath()));
    EXPECT_TRUE(port.waitForHangUp());
    EXPECT_EQ(readFile(record(1, "bin")), packet);
    EXPECT_EQ(record1()["state"], "abandoned");
}

TEST_F(SimKnobs, SplitGeometryComesInTwoWrites) {
    auto& sim = startSim({"--split-geometry"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    const auto opened = openTransfer(port, 's');
    ASSERT_EQ(opened.size(), 9u);
    EXPECT_EQ(readLittleEndian(opened, 1, 4), 4096u);
    EXPECT_EQ(readLittleEndian(opened, 5, 4), 2048u);
    const auto writes = logLines(logPath(), "TX ");
    ASSERT_EQ(writes.size(), 3u); // 'Y', then the geometry in two
    EXPECT_EQ(writes[1] + writes[2].substr(2), "TX " + hexOf(opened.substr(1)));
}

TEST_F(SimKnobs, SilentFromLeavesThatRequestAndLaterOnesUnanswered) {
    auto& sim = startSim({"--silent-from", "2"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
    port.command('i');
    port.command('i');
    port.command('s');
    EXPECT_EQ(port.read(1), "Y"); // the opening command's answer comes first
    EXPECT_EQ(logLines(logPath(), "EV identify").size(), 3u);
}

TEST_F(SimKnobs, SilentForEndsTheSilenceAfterItsTime) {
    auto& sim = startSim({"--silent-from", "1", "--silent-for", "1"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    port.command('s');
    EXPECT_EQ(port.read(1), "Y");
    // Asked again and again, as the updater's scan does, it answers in the end.
    const bool answered = waitFor([&] {
        port.command('i');
        return port.readLine(300ms).starts_with("BOOTLOADER");
    });
    EXPECT_TRUE(answered);
}

// Lower bounds only: a loaded machine can make answers later, never earlier.
std::chrono::milliseconds timeToAnswer(HostPort& port, char letter, std::size_t length) {
    const auto start = Clock::now();
    port.command(letter);
    EXPECT_EQ(port.read(length).size(), length);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
}

TEST_F(SimKnobs, ReplyDelayMakesEveryAnswerLate) {
    auto& sim = startSim({"--reply-delay-ms", "400"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    EXPECT_GE(timeToAnswer(port, 'i', 27), 400ms);
    EXPECT_GE(timeToAnswer(port, 's', 1), 400ms);
    EXPECT_GE(timeToAnswer(port, 'Y', 8), 400ms);
}

TEST_F(SimKnobs, FirstReplyDelayMakesOnlyTheFirstIdentificationAnswerLate) {
    auto& sim = startSim({"--first-reply-delay-ms", "1500"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    EXPECT_GE(timeToAnswer(port, 'i', 27), 1500ms);
    EXPECT_LT(timeToAnswer(port, 'i', 27), 1500ms);
}

} // namespace
} // namespace simtest
