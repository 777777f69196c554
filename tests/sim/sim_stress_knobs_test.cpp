// The simulator's stress knobs: random delays and split answers replayable from a seed, a
// keep-alive answer held back behind the host's next command, and a device that vanishes
// at a chosen step of a transfer; answers held to 1 ms frames as on a USB link.
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>

#include "host_protocol.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using namespace std::chrono_literals;

class SimStressKnobs : public SimTest {};

// One exchange of a transfer: what the host sends and how many answer bytes come back.
struct Exchange {
    std::function<void(HostPort&)> send;
    std::size_t answerBytes;
};

std::vector<Exchange> transferExchanges(char mode) {
    const auto packets = packetsFor(patternBody(700), 3);
    std::vector<Exchange> steps{{[mode](HostPort& port) { port.command(mode); }, 1},
                                {[](HostPort& port) { port.command('Y'); }, mode == 's' ? 8u : 4u}};
    if (mode == 's') {
        steps.push_back(
            {[](HostPort& port) { port.send(littleEndian(0x10000, 4) + littleEndian(768, 4)); },
             1});
    }
    steps.push_back({[](HostPort& port) { port.command('e'); }, 1});
    for (const auto& packet : packets) {
        steps.push_back({[packet](HostPort& port) { port.send(commandBytes('C') + packet); }, 1});
        steps.push_back(
            {[packet](HostPort& port) { port.send(commandBytes('K') + checksumRecord(packet)); },
             1});
    }
    return steps;
}

struct VanishCase {
    const char* step;
    char mode;
    std::size_t answeredExchanges; // before the one the device vanishes at
    std::size_t packetsKept;
};

TEST_F(SimStressKnobs, VanishAtLeavesWithoutAnsweringThatStepAndKeepsTheAcceptedPackets) {
    const VanishCase cases[] = {
        {"open", 's', 0, 0},       {"geometry", 'd', 1, 0}, {"range", 's', 2, 0},
        {"e", 'u', 2, 0},          {"packet:2", 's', 6, 1}, {"checksum:1", 'd', 4, 0},
        {"checksum:3", 's', 9, 2},
    };
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto log = folder() / (std::string("vanish") + std::to_string(++number) + ".log");
        const auto out = folder() / ("out" + std::to_string(number));
        auto& sim = startSim({"--vanish-at", c.step, "--block-size", "256", "--block-count", "3",
                              "--log", log.string(), "--out", out.string()});
        ASSERT_TRUE(sim.ready());
        HostPort port(sim.slavePath());
        const auto exchanges = transferExchanges(c.mode);
        for (std::size_t i = 0; i < c.answeredExchanges; ++i) {
            exchanges[i].send(port);
            ASSERT_EQ(port.read(exchanges[i].answerBytes).size(), exchanges[i].answerBytes)
                << "exchange " << i;
        }
        exchanges[c.answeredExchanges].send(port);
        EXPECT_EQ(sim.waitForExit(10s), 0);
        EXPECT_EQ(port.read(1, 200ms), "");
        EXPECT_TRUE(port.waitForHangUp());
        EXPECT_FALSE(std::filesystem::exists(mapPath()));
        EXPECT_EQ(logLines(log, "EV vanish at ").size(), 1u);
        const auto report = readKeyValues(out / "001.txt");
        EXPECT_EQ(report.empty() ? "" : report.at("state"),
                  c.answeredExchanges == 0 ? "" : "abandoned");
        const auto packets = packetsFor(patternBody(700), 3);
        std::string kept;
        for (std::size_t i = 0; i < c.packetsKept; ++i) {
            kept += packets[i];
        }
        EXPECT_EQ(readFile(out / "001.bin"), kept);
    }
}

TEST_F(SimStressKnobs, MuteAtFallsSilentAtThatStepAndStaysPluggedIn) {
    const VanishCase cases[] = {{"range", 's', 2, 0}, {"packet:2", 's', 6, 1}};
    int number = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const auto log = folder() / (std::string("mute") + std::to_string(++number) + ".log");
        auto& sim = startSim({"--mute-at", c.step, "--block-size", "256", "--block-count", "3",
                              "--log", log.string()});
        ASSERT_TRUE(sim.ready());
        HostPort port(sim.slavePath());
        const auto exchanges = transferExchanges(c.mode);
        for (std::size_t i = 0; i < c.answeredExchanges; ++i) {
            exchanges[i].send(port);
            ASSERT_EQ(port.read(exchanges[i].answerBytes).size(), exchanges[i].answerBytes)
                << "exchange " << i;
        }
        exchanges[c.answeredExchanges].send(port);
        EXPECT_EQ(port.read(1, 500ms), "");
        // Not even an identification request is answered; the device is still there.
        port.command('i');
        EXPECT_EQ(port.read(1, 500ms), "");
        EXPECT_EQ(logLines(log, "EV mute at ").size(), 1u);
        EXPECT_FALSE(sim.waitForExit(0s).has_value());
        EXPECT_TRUE(std::filesystem::exists(mapPath()));
        sim.signal(SIGTERM);
        EXPECT_EQ(sim.waitForExit(10s), 0);
    }
}

TEST_F(SimStressKnobs, BadVanishStepsAreRefused) {
    for (const char* step : {"packet", "packet:0", "checksum:x", "open:1", "close"}) {
        const auto run = runSim({"--map", mapPath().string(), "--vanish-at", step});
        EXPECT_EQ(run.exitStatus, 2) << step;
        EXPECT_NE(run.output.find("--vanish-at"), std::string::npos) << step;
    }
}

// The sizes of the writes in the traffic log and the delays drawn, for a fixed exchange.
std::vector<std::string> stressedExchange(const std::filesystem::path& mapPath,
                                          const std::filesystem::path& log,
                                          const std::string& seed) {
    auto sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--map", mapPath.string(), "--log", log.string(), "--seed", seed,
                                 "--max-delay-ms", "40", "--split-answers"});
    EXPECT_TRUE(sim->ready());
    HostPort port(sim->slavePath());
    for (int i = 0; i < 3; ++i) {
        port.command('i');
        EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
        // Mode s last: after its geometry the device awaits a raw range record.
        const char mode = "uds"[i];
        const auto opened = openTransfer(port, mode);
        const int width = mode == 's' ? 4 : 2;
        EXPECT_EQ(opened.size(), 1u + 2 * width);
        EXPECT_EQ(readLittleEndian(opened, 1, width), 4096u);
        EXPECT_EQ(readLittleEndian(opened, 1 + width, width), 2048u);
    }
    sim.reset();
    auto lines = logLines(log, "TX ");
    for (const auto& delay : logLines(log, "EV delay ")) {
        lines.push_back(delay);
    }
    return lines;
}

TEST_F(SimStressKnobs, DelaysAndPiecesAreDrawnFromTheSeedAndKeepTheAnswersWhole) {
    const auto first = stressedExchange(mapPath(), folder() / "a.log", "7");
    EXPECT_EQ(stressedExchange(mapPath(), folder() / "b.log", "7"), first);
    EXPECT_NE(stressedExchange(mapPath(), folder() / "c.log", "8"), first);

    int geometryPieces = 0;
    int delays = 0;
    std::set<std::string> distinctDelays;
    for (const auto& line : first) {
        if (line.starts_with("EV delay ")) {
            ++delays;
            distinctDelays.insert(line);
            EXPECT_LE(std::stoi(line.substr(9)), 40) << line;
        } else if (line.starts_with("TX 42 4f 4f")) {
            // "BOOTLOADER" always opens the block's first piece whole.
            EXPECT_GE(line.size(), 3 + 10 * 3 - 1) << line;
        } else if (line.size() > 5) {
            ++geometryPieces; // one-byte answers are "TX 59"
        }
    }
    EXPECT_EQ(delays, 9); // banner, 'Y' and geometry, three times
    EXPECT_GT(distinctDelays.size(), 1u);
    EXPECT_GT(geometryPieces, 3) << "three geometry replies, none of them cut";
}

TEST_F(SimStressKnobs, HeldKeepAliveAnswerComesRightAfterTheHostsNextCommand) {
    auto& sim = startSim({"--hold-keepalive", "2"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    port.command('i');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
    port.command('i');
    EXPECT_EQ(port.read(1, 500ms), "");
    port.command('s');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
    EXPECT_EQ(port.read(1), "Y");
    port.command('i');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
}

// The simulator's clock: steady_clock reads the same monotonic clock in both processes.
long long monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST_F(SimStressKnobs, UsbFramesHoldEveryAnswerToTheNextMillisecondBoundary) {
    auto& sim = startSim({"--usb-frames", "--block-size", "256", "--block-count", "40"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    // Each request goes out at a different point of its millisecond; the answer comes
    // no earlier than the boundary after it, however quickly the device itself answers.
    auto expectHeldToFrame = [](long long sentNs, long long arrivedNs, int exchange) {
        const long long boundary = (sentNs / 1'000'000 + 1) * 1'000'000;
        EXPECT_GE(arrivedNs, boundary) << "exchange " << exchange;
    };
    long long sent = monotonicNs();
    port.command('d');
    ASSERT_EQ(port.read(1), "Y");
    expectHeldToFrame(sent, monotonicNs(), 0);
    port.command('Y');
    ASSERT_EQ(port.read(4).size(), 4u);
    port.command('e');
    ASSERT_EQ(port.read(1), "Y");
    const auto packets = packetsFor(patternBody(40 * 256), 40);
    int exchange = 1;
    for (const auto& packet : packets) {
        sent = monotonicNs();
        port.send(commandBytes('C') + packet);
        ASSERT_EQ(port.read(1), "Y");
        expectHeldToFrame(sent, monotonicNs(), exchange++);
        sent = monotonicNs();
        port.send(commandBytes('K') + checksumRecord(packet));
        ASSERT_EQ(port.read(1), "P");
        expectHeldToFrame(sent, monotonicNs(), exchange++);
    }
}

} // namespace
} // namespace simtest
