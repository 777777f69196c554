/*
 * Builds small update files together with the device contents they should leave, and checks how a
 * run over them ended. SmallUpdate pairs each file with its expected bytes, ChooseUpdates hands
 * the files to the dialog, and ExpectSuccessOrCleanFailure compares the recorded transfers with
 * the same list. That list must be in the order the transfers run, since transfer 1 is held
 * against its first entry.
 */
#include "stress_harness.h"

namespace e2e {

namespace {

// 256 * 8 = 2048 bytes.
constexpr std::size_t STRESS_AREA = STRESS_BLOCK_SIZE * STRESS_BLOCK_COUNT;
constexpr std::uint32_t FIRMWARE_ADDRESS = 512;
constexpr std::size_t WIFI_RANGE = 4096;

} // namespace

int PortDescriptorCount() {
    int count = 0;
    // The iterator's own descriptor points into /proc and so matches neither target. A link that
    // can no longer be read gives an empty path and is skipped.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (target.starts_with("/dev/pts/") || target == "anon_inode:[eventfd]") {
            ++count;
        }
    }
    return count;
}

std::vector<std::string> StressGeometry() {
    return Geometry(STRESS_BLOCK_SIZE, STRESS_BLOCK_COUNT);
}

KindUpdate SmallUpdate(int kind, std::uint8_t seed, bool firmwareAtAddress) {
    switch (kind) {
    case KIND_FIRMWARE: {
        const Bytes body = Pattern(1000, seed);
        const std::uint32_t address = firmwareAtAddress ? FIRMWARE_ADDRESS : 0;
        // The expected contents cover the area from the address to its end: 2048 bytes from
        // address 0, 1536 from address 512.
        return {kind, HeadedFile(1, address, body), DeviceContents(body, STRESS_AREA - address)};
    }
    // The settings go into the file as they are, without the header the other kinds get.
    case KIND_WIFI: {
        const Bytes settings = Pattern(1024, seed);
        return {kind, settings, DeviceContents(settings, WIFI_RANGE)};
    }
    default: {
        // 600 bytes: three packets, the last one padded.
        const Bytes body = Pattern(600, seed);
        return {kind, HeadedFile(2, 0x10000u * static_cast<std::uint32_t>(kind), body),
                DeviceContents(body, 3 * PACKET_BYTES)};
    }
    }
}

void StressTest::ChooseUpdates(const std::vector<KindUpdate>& updates) {
    for (const auto& update : updates) {
        ChooseFile(update.kind, WriteUpdateFile(RowOf(update.kind).fileName, update.file));
    }
}

bool StressTest::ExpectSuccessOrCleanFailure(const std::vector<KindUpdate>& updates) {
    const auto boxes = Boxes();
    EXPECT_EQ(boxes.size(), 1u);
    // Only the exact success box counts as success; no box at all is treated as a failure and then
    // fails the box check.
    const bool succeeded = !boxes.empty() && boxes.back() == kSuccessBox;
    if (!succeeded) {
        EXPECT_EQ(boxes.empty() ? BoxSeen{} : boxes.back(), kFailBox);
    }
    std::size_t transfers = 0;
    // Transfers are numbered from 1, so the first missing report ends the count.
    while (std::filesystem::exists(Transfer(static_cast<int>(transfers) + 1, "txt"))) {
        ++transfers;
    }
    EXPECT_LE(transfers, updates.size());
    if (succeeded) {
        EXPECT_EQ(transfers, updates.size());
    }
    // Bounded by both counts, so that a surplus transfer is reported above without indexing past
    // the updates.
    for (std::size_t i = 0; i < std::min(transfers, updates.size()); ++i) {
        const int transfer = static_cast<int>(i) + 1;
        const std::string recorded = Recorded(transfer);
        const std::string& expected = updates[i].deviceContents;
        // In a failed run with three transfers, the first two must match in full and only the
        // third may stop short.
        const bool last = i + 1 == transfers;
        if (succeeded || !last) {
            EXPECT_EQ(FirstDifference(recorded, expected), std::nullopt)
                << "transfer " << transfer << " of " << transfers;
            continue;
        }
        // The failed transfer: whole accepted packets, each the right one.
        const auto report = Report(transfer);
        EXPECT_EQ(recorded.size() % PACKET_BYTES, 0u);
        EXPECT_EQ(std::to_string(recorded.size() / PACKET_BYTES), report.at("packets"));
        EXPECT_LE(recorded.size(), expected.size());
        // The recorded bytes must be a prefix of the expected ones; if no packet was accepted, the
        // empty record passes.
        EXPECT_EQ(recorded, expected.substr(0, recorded.size())) << "transfer " << transfer;
    }
    return succeeded;
}

} // namespace e2e
