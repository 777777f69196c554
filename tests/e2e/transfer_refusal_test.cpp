// Files that cannot be sent as they are: the operator is told why, nothing reaches the
// device, and DOWNLOAD can be pressed again.
#include "app/shared_state.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

struct RefusalCase {
    // Becomes the last part of the test's name through the lambda at the end of the file, so it
    // has to be unique in the list and made of letters, digits or underscores.
    const char* name;
    int kind;
    Bytes file;
    // The box's text; the firmware's path follows it when the file is gone by the time
    // it is read.
    std::string text;
    // Only g_fwPath is appended to the expected text, so this flag fits a KIND_FIRMWARE case
    // alone.
    bool removedAfterChoosing = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the short name instead of the raw
// bytes of the struct.
void PrintTo(const RefusalCase& refusal, std::ostream* out) {
    *out << refusal.name;
}

// Overwrites the start of the file, terminating zero included: "DUZED1" fills bytes 0 to 6. The
// file must be at least that long, as nothing checks it.
Bytes WithMagic(Bytes file, const char* magic) {
    std::copy(magic, magic + std::char_traits<char>::length(magic) + 1, file.begin());
    return file;
}

// Rewrites the header's length field at bytes 263 to 266, low byte first: 1001 (0x3E9) is stored
// as E9 03 00 00. The file must hold at least 267 bytes.
Bytes WithLength(Bytes file, std::uint32_t length) {
    for (int i = 0; i < 4; ++i) {
        file[263 + i] = static_cast<std::uint8_t>(length >> (8 * i));
    }
    return file;
}

class RefusalTest : public TransferTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, OperatorIsToldAndNothingIsSent) {
    const RefusalCase& c = GetParam();
    ConnectDevice({});
    const auto path = WriteUpdateFile(RowOf(c.kind).fileName, c.file);
    ChooseFile(c.kind, path);
    std::string text = c.text;
    if (c.removedAfterChoosing) {
        // Removal comes after the choice, so picking the file still succeeds and the failure
        // arises when the run reads it.
        std::filesystem::remove(path);
        std::lock_guard<std::mutex> lock(g_textLock);
        text += Utf8(g_fwPath);
    }

    ASSERT_TRUE(RunDownload());
    // Comparing the whole list also proves that no second box, such as the general failure box,
    // follows the refusal.
    EXPECT_EQ(Boxes(), (std::vector<BoxSeen>{{text, MB_OK}}));
    EXPECT_EQ(DeviceEvents("open"), 0);
    EXPECT_EQ(DeviceEvents("ignore"), 0);
    // The status line stands without a verdict: neither OK nor FAIL is added to it for a refused
    // file.
    EXPECT_EQ(StatusText(), RowOf(c.kind).statusLine);
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
}

const std::string kNotCorrect = "File is not correct !!!!";

// The cases sit close to the limits they test: a body of 1000 bytes under an announced length of
// 1001 is a single byte short. HeadedFile's first argument is 1 for firmware and 2 for voice, and
// the last two cases swap them while the rest of the file stays well formed.
INSTANTIATE_TEST_SUITE_P(
    Files, RefusalTest,
    ::testing::Values(
        RefusalCase{"Unreadable", KIND_FIRMWARE, HeadedFile(1, 0, Pattern(100, 31)),
                    "File cannot be read !!!!\r\n", true},
        RefusalCase{"ShorterThanTheHeader", KIND_FIRMWARE, Pattern(100, 32), kNotCorrect},
        RefusalCase{"MagicFollowedByADigit", KIND_VOICE,
                    WithMagic(HeadedFile(2, 0, Pattern(100, 33)), "DUZED1"), kNotCorrect},
        RefusalCase{"BodyShorterThanItsLength", KIND_FIRMWARE,
                    WithLength(HeadedFile(1, 0, Pattern(1000, 34)), 1001),
                    kNotCorrect + "\r\nIt holds fewer bytes than its header announces."},
        RefusalCase{"EmptyWifiSettings", KIND_WIFI, {}, kNotCorrect + "\r\nThe file is empty."},
        // Sent, an empty image would only pad: the whole firmware area wiped to 0xFF.
        RefusalCase{"EmptyFirmwareImage", KIND_FIRMWARE, HeadedFile(1, 0, {}),
                    kNotCorrect + "\r\nThe file is empty."},
        RefusalCase{"EmptyFirmwareImageFromAnAddress", KIND_FIRMWARE, HeadedFile(1, 0x1000, {}),
                    kNotCorrect + "\r\nThe file is empty."},
        RefusalCase{"EmptyRange", KIND_VOICE, HeadedFile(2, 0x10000, {}),
                    kNotCorrect + "\r\nThe file is empty."},
        RefusalCase{"VoiceOfTheFirmwareType", KIND_VOICE, HeadedFile(1, 0x10000, Pattern(100, 35)),
                    kNotCorrect},
        RefusalCase{"FirmwareOfTheDataType", KIND_FIRMWARE, HeadedFile(2, 0, Pattern(100, 36)),
                    kNotCorrect}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
