// Every kind and transfer mode sends the device exactly the bytes it must: the body, then
// 0xFF to the end of the range, in the right mode and range.
#include <set>

#include "app/shared_state.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

struct SendCase {
    const char* name;
    int kind;
    // The whole file as written to disk, any header and trailing bytes included; `sent` holds just
    // the part that must reach the device.
    Bytes file;
    std::vector<std::string> knobs;
    char mode;
    // The range record, in mode s only.
    std::optional<std::string> address;
    // Compared as a number, while `address` is compared as text, so a row must spell the address
    // exactly as the device reports it, lower-case hex digits included.
    std::optional<std::uint32_t> count;
    Bytes sent; // what the device must receive before the 0xFF padding
    // Data plus padding, so it must be at least the size of `sent`, and never 0 because
    // ProgressSteps divides by it.
    std::size_t deviceBytes;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SendCase; without it a failing case would be printed as raw object bytes.
void PrintTo(const SendCase& sendCase, std::ostream* out) {
    *out << sendCase.name;
}

// The progress values a transfer of `total` bytes can show: 0, then one per packet.
std::set<int> ProgressSteps(std::size_t total) {
    std::set<int> steps{0};
    // The bound lies one packet past the total so that a short last packet still counts as a step.
    // For 768 bytes the set is 0, 33, 66, 100; for 600 it would be 0, 42, 85, 100, the last one
    // capped from 128.
    for (std::size_t sent = PACKET_BYTES; sent < total + PACKET_BYTES; sent += PACKET_BYTES) {
        steps.insert(static_cast<int>(std::min<std::size_t>(sent * 100 / total, 100)));
    }
    return steps;
}

class SendTest : public TransferTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(SendTest, DeviceReceivesTheBodyThenPaddingInTheKindsMode) {
    const SendCase& c = GetParam();
    ConnectDevice(c.knobs);
    ChooseFile(c.kind, WriteUpdateFile(RowOf(c.kind).fileName, c.file));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});

    const auto report = Report(1);
    EXPECT_EQ(report.at("mode"), std::string(1, c.mode));
    // A missing key becomes nullopt, so the firmware rows also prove that no range was recorded
    // for modes d and u.
    EXPECT_EQ(report.count("address") ? std::optional(report.at("address")) : std::nullopt,
              c.address);
    EXPECT_EQ(report.count("count") ? std::optional(std::stoul(report.at("count"))) : std::nullopt,
              c.count);
    // The pause after each accepted packet, as the device sees it: from its 'P' to the next
    // "C", never less than the millisecond laid down.
    if (c.deviceBytes > PACKET_BYTES) {
        // With a single packet there is no following "C" to measure, hence the condition; the
        // assertion stops the test before at() would throw on a missing key.
        ASSERT_TRUE(report.count("shortest_gap_after_accept_us"));
        EXPECT_GE(std::stoul(report.at("shortest_gap_after_accept_us")), 1000u);
    }
    EXPECT_FALSE(std::filesystem::exists(Transfer(2, "txt")));

    const std::string expected = DeviceContents(c.sent, c.deviceBytes);
    const std::string recorded = Recorded(1);
    EXPECT_EQ(recorded.size(), expected.size());
    const auto difference = FirstDifference(recorded, expected);
    // The streamed message is evaluated only when the expectation fails, and then `difference` has
    // a value, so dereferencing it there is valid.
    EXPECT_FALSE(difference.has_value()) << "first difference at byte " << *difference;

    const std::set<int> steps = ProgressSteps(c.deviceBytes);
    // Positions are sampled while the event loop runs, so some steps may be missed; what was seen
    // must belong to the set, not cover it.
    for (const int seen : progressSeen_) {
        EXPECT_TRUE(steps.count(seen)) << "progress " << seen;
    }
    // Repeated positions pass this check, a step backwards does not.
    EXPECT_TRUE(std::is_sorted(progressSeen_.begin(), progressSeen_.end()));
    EXPECT_EQ(progressSeen_.back(), 100);

    EXPECT_TRUE(LogText().ends_with(std::string(RowOf(c.kind).statusLine) + "OK !!!\r\n\r\n"))
        << LogText();
}

std::vector<SendCase> SendCases() {
    const Bytes firmware = Pattern(3000, 1);
    const Bytes firmwareHigh = Pattern(5000, 2);
    const Bytes voice = Pattern(700, 3);
    const Bytes database = Pattern(1024, 4);
    const Bytes radar = Pattern(5000, 5);
    const Bytes settings = Pattern(1024, 6);
    // 600 body bytes round up to 768 in 256-byte blocks. If the 500 trailing bytes were counted
    // too, 1100 would round up to 1280, so the expected count tells the two apart.
    const Bytes databaseWithTail = Pattern(600, 7);
    const Bytes longSettings = Pattern(3000, 8);
    // The header counts as ordinary content for this kind: the expected bytes are the first 1024
    // of the file, header included, not of the 2000-byte body.
    const Bytes settingsWithMagic = HeadedFile(2, 0, Pattern(2000, 9));
    const Bytes shortSettings = Pattern(600, 10);
    // How the expected sizes come about: firmware fills the area from its address to the end, so
    // 4096 * 256 - 0x10000 gives 983040 bytes. Headed data files round up to whole blocks: 700
    // becomes 768 with 256-byte blocks, 5000 becomes 8192 with 4096-byte ones. Wifi settings take
    // 4096 whatever the geometry, even with the 700 bytes that Geometry(100, 7) reports.
    return {
        {"FirmwareAtAddressZeroFillsTheWholeArea", KIND_FIRMWARE, HeadedFile(1, 0, firmware),
         Geometry(256, 64), 'd', std::nullopt, std::nullopt, firmware, 256 * 64},
        {"FirmwareAtAnAddressFillsTheAreaFromThere", KIND_FIRMWARE,
         HeadedFile(1, 0x10000, firmwareHigh), Geometry(4096, 256), 'u', std::nullopt, std::nullopt,
         firmwareHigh, 4096 * 256 - 0x10000},
        {"VoiceRangeRoundedUpToTheBlock", KIND_VOICE, HeadedFile(2, 0x120000, voice),
         Geometry(256, 64), 's', "0x120000", 768, voice, 768},
        {"DatabaseOnABlockBoundaryKeepsItsLength", KIND_DATABASE, HeadedFile(2, 0x300000, database),
         Geometry(256, 64), 's', "0x300000", 1024, database, 1024},
        {"RadarOf5000BytesIn4096ByteBlocks", KIND_RADAR, HeadedFile(2, 0x400000, radar),
         Geometry(4096, 64), 's', "0x400000", 8192, radar, 8192},
        {"WifiSettingsIgnoreTheReportedGeometry", KIND_WIFI, settings, Geometry(100, 7), 's',
         "0x7fc000", 4096, settings, 4096},
        {"BytesAfterTheBodyAreNotSent", KIND_DATABASE,
         HeadedFile(2, 0x10000, databaseWithTail, 500), Geometry(256, 64), 's', "0x10000", 768,
         databaseWithTail, 768},
        {"WifiSettingsSendOnlyTheFirst1024Bytes", KIND_WIFI, longSettings, Geometry(256, 64), 's',
         "0x7fc000", 4096, Slice(longSettings, 0, 1024), 4096},
        {"WifiSettingsWithAHeaderAreSentFromTheFirstByte", KIND_WIFI, settingsWithMagic,
         Geometry(256, 64), 's', "0x7fc000", 4096, Slice(settingsWithMagic, 0, 1024), 4096},
        {"ShortWifiSettingsArePaddedWithFF", KIND_WIFI, shortSettings, Geometry(256, 64), 's',
         "0x7fc000", 4096, shortSettings, 4096},
    };
}

// GoogleTest allows only letters, digits and underscores in these names and needs each to be
// unique, which binds the `name` of every row.
INSTANTIATE_TEST_SUITE_P(Kinds, SendTest, ::testing::ValuesIn(SendCases()),
                         [](const auto& info) { return std::string(info.param.name); });

using RunTest = TransferTest;

TEST_F(RunTest, AllFiveTickedKindsAreSentInOrderInOneRun) {
    ConnectDevice(Geometry(256, 64));
    // Indexed by kind, like `files` and `deviceBytes` below, so the elements must stay in the
    // order of the kind constants.
    const Bytes bodies[KIND_COUNT] = {Pattern(3000, 11), Pattern(700, 12), Pattern(512, 13),
                                      Pattern(5000, 14), Pattern(1024, 15)};
    const Bytes files[KIND_COUNT] = {HeadedFile(1, 0, bodies[0]), HeadedFile(2, 0x20000, bodies[1]),
                                     HeadedFile(2, 0x30000, bodies[2]),
                                     HeadedFile(2, 0x40000, bodies[3]), bodies[4]};
    // Chosen in reverse: the order of sending is the kinds' order, not the operator's.
    for (int kind = KIND_COUNT - 1; kind >= 0; --kind) {
        ChooseFile(kind, WriteUpdateFile(RowOf(kind).fileName, files[kind]));
    }

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});

    // 5000 bytes need 20 blocks of 256, hence 5120; 512 is already a multiple and gains no
    // padding.
    const std::size_t deviceBytes[KIND_COUNT] = {256 * 64, 768, 512, 5120, 4096};
    std::string statusLines;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        // Transfers are numbered from 1 in the order the device received them, so matching each
        // kind to its number is what proves the order of sending.
        const int transfer = kind + 1;
        EXPECT_EQ(Report(transfer).at("mode"), kind == KIND_FIRMWARE ? "d" : "s") << transfer;
        const std::string expected = DeviceContents(bodies[kind], deviceBytes[kind]);
        EXPECT_EQ(FirstDifference(Recorded(transfer), expected), std::nullopt) << transfer;
        statusLines += std::string(RowOf(kind).statusLine) + "OK !!!\r\n";
    }
    EXPECT_FALSE(std::filesystem::exists(Transfer(KIND_COUNT + 1, "txt")));
    EXPECT_EQ(StatusText(), statusLines);
    EXPECT_TRUE(LogText().ends_with(statusLines + "\r\n")) << LogText();
}

// A name is bytes: the operator picks a file whose name is not UTF-8 (Qt shows it with
// U+FFFD) in the real picker, and the device gets exactly that file.
TEST_F(RunTest, AFileWhoseNameIsNotUtf8IsPickedAndSentExactly) {
    ConnectDevice(Geometry(256, 64));
    const Bytes body = Pattern(3000, 17);
    // 0xE9 opens a three-byte UTF-8 sequence, but a dot follows, so the name is invalid. The dot
    // also ends the hex escape, as it is no hex digit.
    const std::string name = "fw-\xE9.EFM";
    const std::filesystem::path file = WriteUpdateFile(name, HeadedFile(1, 0, body));
    // Another file next to it, so that the picker's folder holds more than the one name.
    WriteUpdateFile("fw-e.EFM", HeadedFile(1, 0, Pattern(3000, 18)));
    ChooseFile(KIND_FIRMWARE, file);
    ASSERT_FALSE(automation::FilePickersSeen().empty());
    ASSERT_TRUE(automation::FilePickersSeen().back().accepted);
    {
        // The block releases the lock before RunDownload runs the event loop, where code that
        // takes g_textLock would otherwise wait on this thread.
        std::lock_guard<std::mutex> lock(g_textLock);
        EXPECT_EQ(g_fwPath.ToPathBytes(), file.string());
        EXPECT_EQ(g_fwName.ToPathBytes(), name);
    }
    EXPECT_EQ(automation::ControlText(*dlg_, IDC_FIRMWARE_PATH).ToPathBytes(),
              file.string() + "\r\n");
    EXPECT_NE(LogText().find("Firmware File  : fw-\xEF\xBF\xBD.EFM\r\n"), std::string::npos)
        << LogText();

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    // The neighbouring file uses seed 18 rather than 17, so that content tells which of the two
    // was sent.
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 64)), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(Transfer(2, "txt")));
}

// The worker's pauses and sleeps differ between an x64 host and others; both deliver.
class HostTest : public TransferTest, public ::testing::WithParamInterface<int> {};

TEST_P(HostTest, FirmwareArrivesWhole) {
    StartDevice(Geometry(256, 64));
    OpenDialog();
    // The steps of ConnectDevice are written out here so that the flag can be set after the dialog
    // opens and before the wait for the connection.
    g_hostIs64Bit = GetParam();
    ASSERT_TRUE(WaitConnected());
    const Bytes body = Pattern(3000, 16);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 64)), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::Values(0, 1),
                         [](const auto& info) { return info.param ? "X64" : "NotX64"; });

} // namespace
} // namespace e2e
