// How the run follows the device's replies: checksums it accepts, an early end, rejected
// packets, a device that stays silent, and the operator's missing choices.
#include <chrono>

#include "app/shared_state.h"
#include "sim_fixture.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

using ReplyTest = TransferTest;

// The area of 256 * 8 = 2048 bytes goes out as eight packets of 256 bytes. The 1024 zero bytes
// fill packets 1 to 4, and packets 5 to 8 are padding alone, so both kinds of uniform content pass
// the device's checksum test.
TEST_F(ReplyTest, PacketsOfZerosAndOfPaddingCarryChecksumsTheDeviceAccepts) {
    ConnectDevice(Geometry(256, 8));
    const Bytes zeros(1024, 0x00);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("zeros.EFM", HeadedFile(1, 0, zeros)));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_EQ(DeviceEvents("packet 8 ok"), 1);
    // A rejected packet logs a line of its own and is then sent again, so one rejection would
    // raise the count above eight even though the run still succeeds.
    EXPECT_EQ(simtest::logLines(SimLog(), "EV packet").size(), 8u) << "a packet was rejected";
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(zeros, 256 * 8)), std::nullopt);
}

// The device ends the transfer after one packet of a 3000-byte body. The run takes that as
// success: the box, the status line and a progress of 100 match those of a full transfer, and only
// the device's record shows that a single packet was stored.
TEST_F(ReplyTest, EndAtTheFirstChecksumCompletesTheFile) {
    ConnectDevice({"--end-after", "1", "--block-size", "256", "--block-count", "64"});
    const Bytes body = Pattern(3000, 21);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_EQ(Report(1).at("state"), "ended-by-E");
    EXPECT_EQ(Recorded(1), DeviceContents(Slice(body, 0, PACKET_BYTES), PACKET_BYTES));
    EXPECT_EQ(progressSeen_.back(), 100);
    EXPECT_EQ(StatusText(), std::string(RowOf(KIND_FIRMWARE).statusLine) + "OK !!!\r\n");
}

// One row of the rejection test: how many times the device refuses the chosen packet, and whether
// the run is expected to get past it.
struct RejectCase {
    const char* name;
    int rejections;
    bool completes;
};

void PrintTo(const RejectCase& rejection, std::ostream* out) {
    *out << rejection.name;
}

class RejectTest : public TransferTest, public ::testing::WithParamInterface<RejectCase> {};

// A packet is sent at most eleven times: ten rejections in a row are survived, the
// eleventh fails the run.
TEST_P(RejectTest, RejectedPacketIsSentAgainUpToElevenTimes) {
    const RejectCase& c = GetParam();
    // Packet 3 has two accepted packets before it, which is why the failing case expects exactly 2
    // * PACKET_BYTES in the device's record.
    constexpr int rejected = 3;
    auto knobs = Geometry(256, 8);
    knobs.insert(knobs.end(), {"--reject-packet", std::to_string(rejected), "--reject-times",
                               std::to_string(c.rejections)});
    ConnectDevice(knobs);
    const Bytes body = Pattern(2048, 22);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));

    ASSERT_TRUE(RunDownload());
    const std::string rejections = "packet " + std::to_string(rejected) + " reject";
    if (c.completes) {
        EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
        // With ten rejections the packet is sent eleven times: ten are refused and the last is
        // accepted. The record must then equal the body with no packet doubled or lost, and 2048
        // bytes fill the 256 * 8 area without padding.
        EXPECT_EQ(DeviceEvents(rejections), c.rejections);
        EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 2048)), std::nullopt);
    } else {
        EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kFailBox});
        // The eleventh rejection is the last one: a twelfth sending would be refused or accepted
        // by the device and show in its log or its record.
        EXPECT_EQ(DeviceEvents(rejections), 11);
        EXPECT_EQ(Recorded(1), DeviceContents(Slice(body, 0, 2 * PACKET_BYTES), 0));
    }
}

INSTANTIATE_TEST_SUITE_P(Rejections, RejectTest,
                         ::testing::Values(RejectCase{"TenThenAccepted", 10, true},
                                           RejectCase{"Eleven", 11, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One command that the device is told to leave unanswered, passed on as the value of its --ignore
// knob.
struct SilenceCase {
    const char* name;
    const char* ignored;
};

void PrintTo(const SilenceCase& silence, std::ostream* out) {
    *out << silence.name;
}

class SilenceTest : public TransferTest, public ::testing::WithParamInterface<SilenceCase> {};

// The failure shows in the log while its box is open; the box comes once the wait's
// limit of three ticks has passed.
TEST_P(SilenceTest, UnansweredCommandFailsTheRunAfterItsTickLimit) {
    auto knobs = Geometry(256, 64);
    knobs.insert(knobs.end(), {"--ignore", GetParam().ignored});
    ConnectDevice(knobs);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, Pattern(3000, 23))));

    std::optional<int> ticksAtBox;
    std::string logWhileOpen;
    const auto started = std::chrono::steady_clock::now();
    // The answerer is asked again and again while the box is open, and returning nullopt keeps the
    // box open. That gives the dialog time to copy the failure into its log before OK is given.
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) -> std::optional<int> {
        // Only the first call stores the count; later calls would measure how long the box stayed
        // open instead of how long the run waited.
        if (!ticksAtBox) {
            ticksAtBox = g_tickCount.load();
        }
        logWhileOpen = LogText();
        const bool shown = logWhileOpen.find("FAIL !!!") != std::string::npos;
        // After 30 seconds the box is answered anyway, so a log that never shows the failure ends
        // in a failed expectation and not in a hang.
        const bool tooLong = std::chrono::steady_clock::now() - started > std::chrono::seconds(30);
        return shown || tooLong ? std::optional(IDOK) : std::nullopt;
    });

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kFailBox});
    ASSERT_TRUE(ticksAtBox.has_value());
    // A limit of three ticks has passed when the counter reaches 4; the upper bound of 5 leaves
    // room for one more tick before the answerer first sees the box.
    EXPECT_GE(*ticksAtBox, 4);
    EXPECT_LE(*ticksAtBox, 5);
    EXPECT_TRUE(
        logWhileOpen.ends_with(std::string(RowOf(KIND_FIRMWARE).statusLine) + "FAIL !!!\r\n\r\n"))
        << logWhileOpen;
    // A failed run leaves the status text empty and its verdict stays in the log alone, whereas a
    // successful run keeps its "OK !!!" line in the status text.
    EXPECT_EQ(StatusText(), "");
    EXPECT_EQ(DeviceEvents("start data"), 0);
    EXPECT_EQ(Recorded(1), "");
}

// These three waits come before any data is sent, so one test body can expect no "start data"
// event and an empty record for each of them.
INSTANTIATE_TEST_SUITE_P(Waits, SilenceTest,
                         ::testing::Values(SilenceCase{"OpeningCommand", "usd"},
                                           SilenceCase{"GeometryRequest", "Y"},
                                           SilenceCase{"StartCommand", "e"}),
                         [](const auto& info) { return std::string(info.param.name); });

using ChoiceTest = TransferTest;

TEST_F(ChoiceTest, KindWithoutAFileIsPromptedForAfterTheKindsBeforeItWereSent) {
    ConnectDevice(Geometry(256, 16));
    const Bytes body = Pattern(1000, 24);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));
    // Ticks the kind without picking a file for it, unlike ChooseFile, which is given a path.
    Click(IDC_CHECK_VOICE);

    ASSERT_TRUE(RunDownload());
    // The prompt is the only box: the firmware completes, but the missing voice file ends the run
    // before a success box appears.
    EXPECT_EQ(Boxes(), (std::vector<BoxSeen>{{RowOf(KIND_VOICE).prompt, MB_OK}}));
    EXPECT_EQ(Report(1).at("state"), "complete");
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 16)), std::nullopt);
    EXPECT_EQ(DeviceEvents("open"), 1);
    // The status text still carries the firmware's verdict, so prompting for the voice file
    // neither clears it nor starts a line for the voice.
    EXPECT_EQ(StatusText(), std::string(RowOf(KIND_FIRMWARE).statusLine) + "OK !!!\r\n");
}

TEST_F(ChoiceTest, WifiSettingsWithoutAFileArePromptedForAndNothingIsSent) {
    ConnectDevice({});
    Click(IDC_CHECK_WIFI);

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), (std::vector<BoxSeen>{{RowOf(KIND_WIFI).prompt, MB_OK}}));
    EXPECT_EQ(DeviceEvents("open"), 0);
}

// The button can be pressed with no kind ticked; the run then ends at once, leaving no box, no
// status line and no opened transfer.
TEST_F(ChoiceTest, NothingTickedEndsTheRunWithoutAWord) {
    ConnectDevice({});

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{});
    EXPECT_EQ(StatusText(), "");
    EXPECT_EQ(DeviceEvents("open"), 0);
}

} // namespace
} // namespace e2e
