// The transfer protocol as the device runs it, and what it records of each transfer.
#include <map>
#include <thread>

#include "host_protocol.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using Record = std::map<std::string, std::string>;

class SimTransfer : public SimTest {
protected:
    // Opens a mode-s transfer and sends its range record and "e"; the device has
    // acknowledged each step when this returns without a failure.
    void startRangeTransfer(HostPort& port, std::uint32_t address, std::uint32_t count) {
        const auto opened = openTransfer(port, 's');
        ASSERT_EQ(opened.size(), 9u);
        ASSERT_EQ(opened[0], 'Y');
        port.send(littleEndian(address, 4) + littleEndian(count, 4));
        ASSERT_EQ(port.read(1), "Y");
        port.command('e');
        ASSERT_EQ(port.read(1), "Y");
    }

    std::string state(int transfer) { return readKeyValues(record(transfer, "txt"))["state"]; }
};

TEST_F(SimTransfer, RangeTransferRecordsEveryAcceptedPacketBeforeAnsweringIt) {
    auto& sim = startSim({"--block-size", "1024", "--block-count", "8"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());

    const auto opened = openTransfer(port, 's');
    ASSERT_EQ(opened.size(), 9u);
    EXPECT_EQ(opened[0], 'Y');
    EXPECT_EQ(readLittleEndian(opened, 1, 4), 1024u);
    EXPECT_EQ(readLittleEndian(opened, 5, 4), 8u);
    port.send(littleEndian(0x7FC000, 4) + littleEndian(1024, 4));
    EXPECT_EQ(port.read(1), "Y");
    port.command('e');
    EXPECT_EQ(port.read(1), "Y");

    std::string sent;
    for (const auto& packet : packetsFor(patternBody(700), 4)) {
        EXPECT_EQ(sendPacket(port, packet), "YP");
        sent += packet;
        EXPECT_EQ(readFile(record(1, "bin")), sent);
        // The host's pause after an accepted packet, which the device times.
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    Record recorded = readKeyValues(record(1, "txt"));
    ASSERT_TRUE(recorded.contains("shortest_gap_after_accept_us"));
    EXPECT_GE(std::stoul(recorded["shortest_gap_after_accept_us"]), 3000u);
    recorded.erase("shortest_gap_after_accept_us");
    EXPECT_EQ(recorded, (Record{{"mode", "s"},
                                                       {"block_size", "1024"},
                                                       {"block_count", "8"},
                                                       {"address", "0x7fc000"},
                                                       {"count", "1024"},
                                                       {"packets", "4"},
                                                       {"state", "complete"}}));
}

TEST_F(SimTransfer, PacketWithAWrongChecksumRecordIsRejectedAndNotRecorded) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 0x10000, 512);

    const auto packets = packetsFor(patternBody(400), 2);
    const auto record1 = checksumRecord(packets[0]);
    ASSERT_NE(record1[0], record1[1]); // so that swapped bytes are wrong
    const std::string offByOne{char(record1[0] + 1), record1[1]};
    const std::string swapped{record1[1], record1[0]};
    for (const auto& wrong : {offByOne, swapped}) {
        EXPECT_EQ(sendPacket(port, packets[0], wrong), "YR");
    }
    EXPECT_EQ(readFile(record(1, "bin")), "");
    EXPECT_EQ(sendPacket(port, packets[0]), "YP");
    EXPECT_EQ(sendPacket(port, packets[1]), "YP");
    EXPECT_EQ(readFile(record(1, "bin")), packets[0] + packets[1]);
    EXPECT_EQ(state(1), "complete");
}

struct WholeAreaCase {
    char mode;
    std::string stateAfterLastPacket; // mode u is never told where the area starts
};

void PrintTo(const WholeAreaCase& area, std::ostream* out) {
    *out << area.mode;
}

class SimWholeAreaTransfer : public SimTransfer,
                             public ::testing::WithParamInterface<WholeAreaCase> {};

TEST_P(SimWholeAreaTransfer, SixteenBitGeometryAndEndAtTheAreaOrAtTheNextCommand) {
    const auto mode = GetParam().mode;
    auto& sim = startSim({"--block-size", "512", "--block-count", "1"});
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());

    const auto opened = openTransfer(port, mode);
    ASSERT_EQ(opened.size(), 5u);
    EXPECT_EQ(opened[0], 'Y');
    EXPECT_EQ(readLittleEndian(opened, 1, 2), 512u);
    EXPECT_EQ(readLittleEndian(opened, 3, 2), 1u);
    port.command('e');
    EXPECT_EQ(port.read(1), "Y");
    const auto packets = packetsFor(patternBody(300), 2);
    for (const auto& packet : packets) {
        EXPECT_EQ(sendPacket(port, packet), "YP");
    }
    EXPECT_EQ(state(1), GetParam().stateAfterLastPacket);

    port.command('i');
    EXPECT_FALSE(port.readLine().empty());
    const auto recorded = readKeyValues(record(1, "txt"));
    EXPECT_EQ(recorded.at("mode"), std::string(1, mode));
    EXPECT_EQ(recorded.at("packets"), "2");
    EXPECT_EQ(recorded.at("state"), "complete");
    EXPECT_EQ(recorded.count("address"), 0u);
    EXPECT_EQ(readFile(record(1, "bin")), packets[0] + packets[1]);
}

INSTANTIATE_TEST_SUITE_P(Modes, SimWholeAreaTransfer,
                         ::testing::Values(WholeAreaCase{'d', "complete"},
                                           WholeAreaCase{'u', "running"}),
                         [](const auto& info) { return std::string(1, info.param.mode); });

TEST_F(SimTransfer, EachOpeningCommandStartsTheNextNumberedRecord) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 0x20000, 4096);
    const auto packet = packetsFor(patternBody(256), 1)[0];
    EXPECT_EQ(sendPacket(port, packet), "YP");
    startRangeTransfer(port, 0x30000, 256);
    EXPECT_EQ(state(1), "abandoned");
    EXPECT_EQ(readKeyValues(record(2, "txt"))["address"], "0x30000");
    EXPECT_EQ(readFile(record(1, "bin")), packet);
    EXPECT_EQ(readFile(record(2, "bin")), "");
}

TEST_F(SimTransfer, HostThatStopsInsideAPacketIsGivenUpAndCommandsWorkAgain) {
    auto& sim = startSim();
    ASSERT_TRUE(sim.ready());
    HostPort port(sim.slavePath());
    startRangeTransfer(port, 0x10000, 4096);
    port.send(commandBytes('C') + std::string(100, 'x'));
    EXPECT_TRUE(waitFor([&] { return state(1) == "abandoned"; }));
    port.command('i');
    EXPECT_TRUE(port.readLine().starts_with("BOOTLOADER"));
}

} // namespace
} // namespace simtest
