// The simulator lists itself in the serial-port map while it runs, and leaves it when
// it ends, as a USB device appears and disappears.
#include <csignal>
#include <filesystem>
#include <fstream>

#include "host_port.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using SimPortMap = SimTest;
constexpr auto kExitLimit = std::chrono::seconds(10);

TEST_F(SimPortMap, SharedMapKeepsOtherLinesAndLosesEachDeviceLineAtItsEnd) {
    const std::string otherPort = "\\Device\\Serial0=ttyS0\n";
    std::ofstream(mapPath()) << otherPort;

    auto& first = startSim();
    auto& second = startSim({"--name", "\\Device\\USBSER001"});
    ASSERT_TRUE(first.ready() && second.ready());
    const auto firstLine = "\\Device\\USBSER000=" + first.slavePath() + "\n";
    const auto secondLine = "\\Device\\USBSER001=" + second.slavePath() + "\n";
    EXPECT_EQ(readFile(mapPath()), otherPort + firstLine + secondLine);

    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(kExitLimit), 0);
    EXPECT_EQ(readFile(mapPath()), otherPort + secondLine);

    second.signal(SIGINT);
    EXPECT_EQ(second.waitForExit(kExitLimit), 0);
    EXPECT_EQ(readFile(mapPath()), otherPort);
}

TEST_F(SimPortMap, LastLineTakesTheFileAlong) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    EXPECT_EQ(readFile(mapPath()), "\\Device\\USBSER000=" + sim.slavePath() + "\n");
    HostPort port(sim.slavePath());
    ASSERT_TRUE(port.isOpen());
    sim.signal(SIGTERM);
    EXPECT_EQ(sim.waitForExit(kExitLimit), 0);
    EXPECT_FALSE(std::filesystem::exists(mapPath()));
    EXPECT_TRUE(port.waitForHangUp());
}

} // namespace
} // namespace simtest
