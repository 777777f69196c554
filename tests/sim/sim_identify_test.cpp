// The answer to the identification request, and how commands are picked out of the
// bytes the host sends.
#include <string>

#include "host_port.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

constexpr std::size_t kBannerLength = 10;

// What the updater looks for: "BOOTLOADER" starting at the block's last 'B'.
bool holdsBanner(const std::string& block) {
    const auto lastB = block.rfind('B');
    return lastB != std::string::npos && block.compare(lastB, kBannerLength, "BOOTLOADER") == 0;
}

struct BannerCase {
    std::string name;
    std::vector<std::string> knobs;
    bool recognised;
    std::string modelField; // bytes 15..24; empty: not looked at
};

void PrintTo(const BannerCase& banner, std::ostream* out) {
    *out << banner.name;
}

class SimBanner : public SimTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(SimBanner, BlockComesInOneWriteWithTheModelAtBytes15To24) {
    auto& sim = startSim(GetParam().knobs);
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    const auto block = port.readLine();
    ASSERT_TRUE(block.ends_with("\r\n")) << block;
    EXPECT_EQ(holdsBanner(block), GetParam().recognised) << block;
    if (!GetParam().modelField.empty()) {
        EXPECT_TRUE(block.starts_with("BOOTLOADER")) << block;
        EXPECT_EQ(block.substr(15, 10), GetParam().modelField);
    }
    EXPECT_EQ(logLines(logPath(), "TX "), std::vector<std::string>{"TX " + hexOf(block)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimBanner,
    ::testing::Values(BannerCase{"Default", {}, true, "PX41DN    "},
                      BannerCase{"OtherModel", {"--model", "GX20"}, true, "GX20      "},
                      BannerCase{"FullLengthModel", {"--model", "ACDEFGHIJK"}, true, "ACDEFGHIJK"},
                      BannerCase{"StrayB", {"--b-after-banner"}, false, "PX41DN    "},
                      BannerCase{"Garbage", {"--garbage"}, false, ""}),
    [](const auto& info) { return info.param.name; });

using SimIdentify = SimTest;

TEST_F(SimIdentify, SplitBannerComesInTwoWritesCutInsideTheBanner) {
    auto& sim = startSim({"--split-banner"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    const auto block = port.readLine();
    ASSERT_TRUE(holdsBanner(block)) << block;
    const auto writes = logLines(logPath(), "TX ");
    ASSERT_EQ(writes.size(), 2u);
    const auto cut = (writes[0].size() - 2) / 3; // "TX" then " xx" per byte
    EXPECT_GT(cut, 0u);
    EXPECT_LT(cut, kBannerLength);
    EXPECT_EQ(writes[0] + writes[1].substr(2), "TX " + hexOf(block));
}

TEST_F(SimIdentify, CutBannerComesInTwoWritesOrLosesItsRest) {
    auto& sim = startSim({"--cut-banner", "18", "--lose-banner-rest", "1"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    const std::string first = port.read(18);
    EXPECT_EQ(first, "BOOTLOADER V2.1PX4");
    // Its rest is lost: nothing more comes for the first request.
    EXPECT_EQ(port.read(1, std::chrono::milliseconds(500)), "");
    port.command('i');
    const auto block = port.readLine();
    EXPECT_EQ(block.substr(0, 18), first);
    ASSERT_TRUE(holdsBanner(block)) << block;
    const auto writes = logLines(logPath(), "TX ");
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1] + writes[2].substr(2), "TX " + hexOf(block));
    EXPECT_EQ(logLines(logPath(), "EV banner rest lost").size(), 1u);
}

TEST_F(SimIdentify, CutBannerKeepsBootloaderWhole) {
    const auto run = runSim({"--map", mapPath().string(), "--cut-banner", "9"});
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_NE(run.output.find("--cut-banner"), std::string::npos);
}

TEST_F(SimIdentify, CommandsInPiecesTogetherOrAfterGarbageAreEachAnsweredOnce) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.send("i");
    port.send(std::string(1, '\0'));
    port.send("\r");
    const auto banner = port.readLine();
    ASSERT_TRUE(holdsBanner(banner)) << banner;

    port.send(commandBytes('i') + commandBytes('i'));
    EXPECT_EQ(port.readLine(), banner);
    EXPECT_EQ(port.readLine(), banner);

    // Stray bytes, a command that means nothing outside a transfer, a lost letter.
    port.send("\x01\x02" + commandBytes('Y') + std::string("\0\r", 2) + commandBytes('i'));
    EXPECT_EQ(port.readLine(), banner);
    port.command('i');
    EXPECT_EQ(port.readLine(), banner);
    EXPECT_EQ(logLines(logPath(), "EV identify").size(), 5u);
}

TEST_F(SimIdentify, AnswersAgainAfterTheHostReopensThePort) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    for (int open = 0; open < 2; ++open) {
        HostPort port(sim.slavePath());
        port.command('i');
        EXPECT_TRUE(holdsBanner(port.readLine())) << "open " << open;
    }
}

} // namespace
} // namespace simtest
