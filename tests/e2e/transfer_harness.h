// Update transfers through the real dialog to the real simulated device: update files in
// the test's folder, a run started with DOWNLOAD and followed to its end, and what the
// device recorded of it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "updater_harness.h"

namespace e2e {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t PACKET_BYTES = 256;
constexpr std::uint32_t WIFI_ADDRESS = 0x7FC000;

// The controls of one kind's row and the status line its transfer appends.
struct KindRow {
    int check;
    int browse;
    const char* fileName;
    const char* statusLine;
    const char* prompt;
};
const KindRow& RowOf(int kind);

// A headed update file: the header with the magic, type, address and the body's length,
// then the body, then `trailing` further bytes that are no part of the body.
Bytes HeadedFile(std::uint8_t type, std::uint32_t address, const Bytes& body,
                 std::size_t trailing = 0);
Bytes Pattern(std::size_t size, std::uint8_t seed);
// The first `count` bytes from `offset` on.
Bytes Slice(const Bytes& bytes, std::size_t offset, std::size_t count);
// What the device must hold after a transfer: the bytes sent, then 0xFF up to `total`.
std::string DeviceContents(const Bytes& sent, std::size_t total);
// Where two byte strings first differ (or where the shorter one ends); nullopt if equal.
std::optional<std::size_t> FirstDifference(const std::string& a, const std::string& b);

std::vector<std::string> Geometry(std::uint32_t blockSize, std::uint32_t blockCount);

struct BoxSeen {
    std::string text;
    UINT type;
    friend bool operator==(const BoxSeen&, const BoxSeen&) = default;
};
void PrintTo(const BoxSeen& box, std::ostream* out);
// The run's two endings as the operator sees them.
inline const BoxSeen kSuccessBox{"Downloading OK !!!\r\n", MB_OK | MB_ICONEXCLAMATION};
inline const BoxSeen kFailBox{"Download Fail!!!", MB_OK | MB_ICONEXCLAMATION};

class TransferTest : public UpdaterTest {
protected:
    // Starts the device with the knobs, opens the dialog and waits until it is identified.
    void ConnectDevice(std::vector<std::string> knobs);
    // Writes the file into the test's folder.
    std::filesystem::path WriteUpdateFile(const std::string& name, const Bytes& bytes);
    // Ticks the kind and picks the file.
    void ChooseFile(int kind, const std::filesystem::path& file);
    // Presses DOWNLOAD and runs the event loop until the run has ended; every progress
    // position seen meanwhile is kept in progressSeen_.
    bool RunDownload(int limitMs = TRANSFER_LIMIT_MS);

    std::vector<BoxSeen> Boxes() const;
    std::string StatusText() const;
    // Traffic-log events of the device that start with the text ("open", "start data").
    int DeviceEvents(const std::string& prefix, const std::string& logName = "sim.log") const;
    std::string Recorded(int transfer) const;
    std::map<std::string, std::string> Report(int transfer) const;

    std::vector<int> progressSeen_;
};

} // namespace e2e
