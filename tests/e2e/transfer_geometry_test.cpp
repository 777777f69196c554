// The device's geometry reply: gathered when it comes in pieces, and refused when it
// leaves nothing sensible to send.
#include "app/shared_state.h"
#include "app/step_points.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

// The cases differ in what sets the length on the device: the firmware case fills the whole area,
// 256 * 64 = 16384 bytes, while the voice case fills a range, its 700 bytes rounded up to three
// blocks, 768.
struct SplitCase {
    const char* name;
    int kind;
    std::uint8_t type;
    std::uint32_t address;
    std::size_t deviceBytes; // with the geometry 256 x 64
};

void PrintTo(const SplitCase& split, std::ostream* out) {
    *out << split.name;
}

class SplitGeometryTest : public TransferTest, public ::testing::WithParamInterface<SplitCase> {};

// A reply read from its first piece alone could give another block size or count. That could
// change how far the 0xFF padding runs, so comparing the recorded bytes checks the geometry along
// with the body.
TEST_P(SplitGeometryTest, ReplyInTwoDeliveriesGivesTheDevicesGeometry) {
    const SplitCase& c = GetParam();
    auto knobs = Geometry(256, 64);
    knobs.push_back("--split-geometry");
    ConnectDevice(knobs);
    const Bytes body = Pattern(700, 41);
    ChooseFile(c.kind,
               WriteUpdateFile(RowOf(c.kind).fileName, HeadedFile(c.type, c.address, body)));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, c.deviceBytes)), std::nullopt);
}

// Forces the worker's Purge for "Y\r\n" right after the opening 'Y' has been handed over:
// the reply handler is held there until the worker has purged.
std::atomic<int> g_purgesInRun{0};
// Tested and set at the first hold, so at most one reply is held, and read afterwards as proof
// that the hold took place. Atomic because the hook is called from more than one thread.
std::atomic<bool> g_heldForPurge{false};

void HoldOpeningAckUntilPurged(StepPoint point) {
    // Outside a run nothing is counted or held, so keep-alive traffic cannot use up the two purges
    // awaited below.
    if (g_downloading != 1) {
        return;
    }
    if (point == StepPoint::PortPurged) {
        ++g_purgesInRun;
    } else if (point == StepPoint::ReplyPublished && !g_heldForPurge && g_rxText[0].load() == 'Y') {
        g_heldForPurge = true;
        // The first purge of the run is the opening command's, the second the "Y\r\n"'s.
        EXPECT_TRUE(WaitOnThisThread([] { return g_purgesInRun >= 2; }));
    }
}

TEST_F(TransferTest, PurgeRightAfterTheOpeningAckLeavesTheGeometryAndTheRangeWhole) {
    // These globals outlive a test, so a repetition in the same process would otherwise start with
    // the hold already used up.
    g_purgesInRun = 0;
    g_heldForPurge = false;
    ConnectDevice(Geometry(256, 64));
    const Bytes body = Pattern(700, 43);
    ChooseFile(KIND_DATABASE, WriteUpdateFile("update.DB", HeadedFile(2, 0x20000, body)));
    InstallStepHook(&HoldOpeningAckUntilPurged);

    ASSERT_TRUE(RunDownload());
    // Without this check the test could pass without the purge and the reply ever having met in
    // the forced order.
    EXPECT_TRUE(g_heldForPurge);
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    const auto report = Report(1);
    EXPECT_EQ(report.at("address"), "0x20000");
    EXPECT_EQ(report.at("count"), "768");
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 768)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Modes, SplitGeometryTest,
                         ::testing::Values(SplitCase{"WholeArea", KIND_FIRMWARE, 1, 0, 256 * 64},
                                           SplitCase{"Range", KIND_VOICE, 2, 0x10000, 768}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NothingToSendCase {
    const char* name;
    int kind;
    std::vector<std::string> knobs;
    std::uint8_t type;
    std::uint32_t address;
    std::size_t length;
};

void PrintTo(const NothingToSendCase& c, std::ostream* out) {
    *out << c.name;
}

class NothingToSendTest : public TransferTest,
                          public ::testing::WithParamInterface<NothingToSendCase> {};

// RunDownload returning true says that the run ended, not that it succeeded; the single failure
// box tells the outcome. The log must show one opening and no start of data, so the refusal falls
// between the two.
TEST_P(NothingToSendTest, FailsBeforeAnyData) {
    const NothingToSendCase& c = GetParam();
    ConnectDevice(c.knobs);
    ChooseFile(c.kind, WriteUpdateFile(RowOf(c.kind).fileName,
                                       HeadedFile(c.type, c.address, Pattern(c.length, 42))));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kFailBox});
    EXPECT_EQ(DeviceEvents("open"), 1);
    EXPECT_EQ(DeviceEvents("start data"), 0);
    EXPECT_EQ(Recorded(1), "");
}

// A block size of 0 gives neither an area nor a block to round a range up to. In the other cases
// the area is 16384 bytes: address 16384 leaves nothing of it, and 0x10000 (65536) lies past it.
// The last two bodies are one byte too long: 16385 bytes from address 0, and 8193 from address
// 8192, where 8192 remain.
INSTANTIATE_TEST_SUITE_P(
    Geometries, NothingToSendTest,
    ::testing::Values(NothingToSendCase{"BlockSizeZeroForTheWholeArea", KIND_FIRMWARE,
                                        Geometry(0, 64), 1, 0, 100},
                      NothingToSendCase{"BlockSizeZeroForARange", KIND_VOICE, Geometry(0, 64), 2,
                                        0x10000, 100},
                      NothingToSendCase{"AddressAtTheAreasEnd", KIND_FIRMWARE, Geometry(256, 64), 1,
                                        256 * 64, 100},
                      NothingToSendCase{"AddressBeyondTheArea", KIND_FIRMWARE, Geometry(256, 64), 1,
                                        0x10000, 100},
                      NothingToSendCase{"FirmwareLargerThanTheArea", KIND_FIRMWARE,
                                        Geometry(256, 64), 1, 0, 256 * 64 + 1},
                      NothingToSendCase{"FirmwareLargerThanTheAreaFromItsAddress", KIND_FIRMWARE,
                                        Geometry(256, 64), 1, 256 * 32, 256 * 32 + 1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
