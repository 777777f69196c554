/*
 * Drives one update run through the dialog and reads back what came of it. A test connects the
 * device, writes and chooses its files, and then calls RunDownload, which pumps the event loop
 * until the run ends; the message boxes, status text, device log and per-transfer records are
 * meaningful after that. The free functions build the input files and the expected device
 * contents, so that both sides of a comparison come from the same body. RunDownload leaves the
 * progress it saw in progressSeen_, which the next run clears.
 */
#include "transfer_harness.h"

#include <algorithm>
#include <ostream>

#include "app/shared_state.h"
#include "sim_fixture.h"
#include "update_file_builder.h"
#include "transfer/update_file.h"

namespace e2e {

namespace fs = std::filesystem;

// The rows are indexed by kind without a range check, so their order must follow the KIND_
// constants. Tests compare the texts exactly, and the number of dots differs from row to row. The
// reference stays valid because the table is static.
const KindRow& RowOf(int kind) {
    static const KindRow rows[KIND_COUNT] = {
        {IDC_CHECK_FIRMWARE, IDC_BROWSE_FIRMWARE, "update.EFM",
         "Firmware file is downloading....................", "Please, select firmware file!"},
        {IDC_CHECK_VOICE, IDC_BROWSE_VOICE, "update.VOI",
         "Voice file is downloading..........................", "Please, select voice file!"},
        {IDC_CHECK_DATABASE, IDC_BROWSE_DATABASE, "update.DB",
         "Database file is downloading.....................", "Please, select database file!"},
        {IDC_CHECK_RADAR, IDC_BROWSE_RADAR, "update.RD",
         "Radar file is downloading.....................", "Please, select Radar file!"},
        {IDC_CHECK_WIFI, IDC_BROWSE_WIFI, "settings.txt",
         "txt file is downloading.....................", "Please, select WiFi settings file!"},
    };
    return rows[kind];
}

Bytes HeadedFile(std::uint8_t type, std::uint32_t address, const Bytes& body,
                 std::size_t trailing) {
    // The header's length covers the body alone; the trailing bytes are appended later and stay
    // uncounted.
    Bytes file =
        fwimage::BuildUpdateFile({type, address, static_cast<std::uint32_t>(body.size())}, body);
    // Not 0xFF, so that a trailing byte sent in place of the padding shows.
    const Bytes after = Pattern(trailing, 0x5A);
    file.insert(file.end(), after.begin(), after.end());
    return file;
}

Bytes Pattern(std::size_t size, std::uint8_t seed) {
    return fwimage::PatternBody(size, seed);
}

// The caller must keep offset + count within the size; nothing is clamped here.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count) {
    return Bytes(bytes.begin() + static_cast<long>(offset),
                 bytes.begin() + static_cast<long>(offset + count));
}

std::string DeviceContents(const Bytes& sent, std::size_t total) {
    std::string contents(sent.begin(), sent.end());
    // The larger size is taken so that a body longer than `total` is kept whole and shows as a
    // difference instead of being cut to fit. With 700 bytes sent and a total of 768, 68 bytes of
    // 0xFF follow.
    contents.resize(std::max(total, contents.size()), '\xFF');
    return contents;
}

std::optional<std::size_t> FirstDifference(const std::string& a, const std::string& b) {
    // This form of mismatch stops at the end of the shorter string, so "abc" against "abcd" gives
    // 3, and two empty strings count as equal.
    const auto [inA, inB] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    if (inA == a.end() && inB == b.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(inA - a.begin());
}

std::vector<std::string> Geometry(std::uint32_t blockSize, std::uint32_t blockCount) {
    return {"--block-size", std::to_string(blockSize), "--block-count", std::to_string(blockCount)};
}

void PrintTo(const BoxSeen& box, std::ostream* out) {
    // Line ends are written as escapes to keep a failed comparison on one line.
    std::string shown;
    for (const char c : box.text) {
        shown += c == '\r'   ? std::string("\\r")
                 : c == '\n' ? std::string("\\n")
                             : std::string(1, c);
    }
    *out << "{\"" << shown << "\", type 0x" << std::hex << box.type << std::dec << "}";
}

void TransferTest::ConnectDevice(std::vector<std::string> knobs) {
    StartDevice(std::move(knobs));
    OpenDialog();
    // A failed ASSERT returns from this helper only; the calling test carries on.
    ASSERT_TRUE(WaitConnected());
}

fs::path TransferTest::WriteUpdateFile(const std::string& name, const Bytes& bytes) {
    const fs::path path = Folder() / name;
    EXPECT_TRUE(fwimage::WriteFileBytes(path.string(), bytes)) << path;
    return path;
}

void TransferTest::ChooseFile(int kind, const fs::path& file) {
    Choose(RowOf(kind).check, RowOf(kind).browse, file);
}

bool TransferTest::RunDownload(int limitMs) {
    progressSeen_.clear();
    Click(IDC_DOWNLOAD);
    // Set by the handler itself, so that no scan touches the port before the worker runs.
    EXPECT_EQ(g_downloading, 1);
    // The run is over once the worker has cleared it and DOWNLOAD is back, or a tick has
    // torn the link down meanwhile (DOWNLOAD then stays disabled).
    return WaitUntil(
        [&] {
            // Positions are sampled by polling and kept only when they change, so 0, 0, 33, 33, 66
            // becomes 0, 33, 66. A value that comes and goes between two polls is missed.
            const int position = g_progressPos;
            if (progressSeen_.empty() || progressSeen_.back() != position) {
                progressSeen_.push_back(position);
            }
            return g_downloading == 0 && (Enabled(IDC_DOWNLOAD) || g_bootloaderSeen == 0);
        },
        limitMs);
}

std::vector<BoxSeen> TransferTest::Boxes() const {
    std::vector<BoxSeen> boxes;
    for (const auto& box : automation::MessageBoxesSeen()) {
        boxes.push_back({Utf8(box.text), box.type});
    }
    return boxes;
}

std::string TransferTest::StatusText() const {
    // The text is converted to a separate string while the lock is held, so the caller needs no
    // lock.
    std::lock_guard<std::mutex> lock(g_textLock);
    return Utf8(g_statusText);
}

int TransferTest::DeviceEvents(const std::string& prefix, const std::string& logName) const {
    return static_cast<int>(simtest::logLines(SimLog(logName), "EV " + prefix).size());
}

// Transfers are numbered from 1 in the order they ran, and Report uses the same number for the
// matching key and value file.
std::string TransferTest::Recorded(int transfer) const {
    return simtest::readFile(Transfer(transfer, "bin"));
}

std::map<std::string, std::string> TransferTest::Report(int transfer) const {
    return simtest::readKeyValues(Transfer(transfer, "txt"));
}

} // namespace e2e
