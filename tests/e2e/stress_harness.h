// Whole updates under stress: small update files of every kind for a small device, and the
// check that a run ended one of the two allowed ways.
#pragma once

#include <string>
#include <vector>

#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {

// The device geometry of the stress tests: 8 blocks of 256 bytes, so a file is a few packets.
constexpr std::uint32_t STRESS_BLOCK_SIZE = 256;
constexpr std::uint32_t STRESS_BLOCK_COUNT = 8;
std::vector<std::string> StressGeometry();

// Descriptors that a port object holds: terminals and event descriptors (the test's own
// pipes to its simulators are left out).
int PortDescriptorCount();

// One kind's update file and what the device must hold after it.
struct KindUpdate {
    int kind;
    Bytes file;
    std::string deviceContents;
};

// The kind's small update file; firmware at address 0 (mode "d") or 512 (mode "u").
KindUpdate SmallUpdate(int kind, std::uint8_t seed, bool firmwareAtAddress = false);

class StressTest : public TransferTest {
protected:
    // Writes every update's file and ticks and picks it.
    void ChooseUpdates(const std::vector<KindUpdate>& updates);
    // After a run: either "Downloading OK !!!" with every transfer byte-exact, or the
    // failure end with every transfer before the failed one complete and the failed one
    // holding exactly the packets the device accepted. Returns true for success.
    bool ExpectSuccessOrCleanFailure(const std::vector<KindUpdate>& updates);
};

} // namespace e2e
