// The device vanishes at every step of a transfer, in every mode: the run reaches the
// failure end within a second, long before that step's tick limit, DOWNLOAD stays disabled,
// no port object stays behind, and the device is found again when it returns, in the same
// process.
#include <chrono>
#include <iostream>

#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "sim_fixture.h"
#include "stress_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct VanishCase {
    const char* name;
    int kind;
    bool firmwareAtAddress; // mode 0 ("u") rather than 1 ("d")
    const char* step;
    int limitTicks; // of the reply wait the step's request opens
};

void PrintTo(const VanishCase& c, std::ostream* out) {
    *out << c.name;
}

class VanishTest : public StressTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, FailureEndWithinASecondNothingLeftBehindAndTheDeviceFoundAgain) {
    const VanishCase& c = GetParam();
    // The file is chosen first: the picker keeps a thread and a cache of its own.
    OpenDialog();
    const KindUpdate update = SmallUpdate(c.kind, 77, c.firmwareAtAddress);
    ChooseUpdates({update});
    automation::RunFor(100);
    const int descriptors = PortDescriptorCount();
    const int threads = ThreadCount();

    auto knobs = StressGeometry();
    knobs.insert(knobs.end(), {"--vanish-at", c.step});
    StartDevice(knobs);
    ASSERT_TRUE(WaitConnected());

    std::optional<Clock::time_point> failedAt;
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) {
        failedAt = failedAt.value_or(Clock::now());
        return IDOK;
    });
    Click(IDC_DOWNLOAD);
    const auto vanished = [&] { return !simtest::logLines(SimLog(), "EV vanish at").empty(); };
    ASSERT_TRUE(WaitUntil(vanished, TRANSFER_LIMIT_MS));
    const auto vanishedAt = Clock::now();
    const auto limit = std::chrono::seconds(c.limitTicks);
    ASSERT_TRUE(WaitUntil([&] { return g_downloading == 0 && failedAt.has_value(); },
                          static_cast<int>((limit + 30s) / 1ms)));

    // The hang-up is seen at once: the failure comes within a second of the vanishing
    // (seen in the device's log a little after it happened), not at the step's limit.
    ASSERT_TRUE(failedAt.has_value());
    const auto delay =
        std::chrono::duration_cast<std::chrono::milliseconds>(*failedAt - vanishedAt);
    std::cout << "[ vanish   ] " << c.name << ": failure " << delay.count()
              << " ms after the vanishing\n";
    RecordProperty("failure_after_vanish_ms", std::to_string(delay.count()));
    EXPECT_LE(delay, 1s);
    // No device behind the port: DOWNLOAD is not given back.
    automation::RunFor(200);
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    EXPECT_FALSE(ExpectSuccessOrCleanFailure({update}));
    // Vanishing at the opening command, the device never started a transfer.
    const auto report = Report(1);
    EXPECT_EQ(report.count("state") ? report.at("state") : "none",
              std::string(c.step) == "open" ? "none" : "abandoned");

    // The port left the map: the next tick tears the link down and the port object goes.
    ASSERT_TRUE(WaitUntil([&] { return g_bootloaderSeen == 0 && dlg_->m_pComm == nullptr; }));
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    EXPECT_TRUE(WaitUntil([&] { return PortDescriptorCount() <= descriptors; }))
        << PortDescriptorCount() << " descriptors, " << descriptors << " before";
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";

    StartDevice(StressGeometry(), "returned.log");
    EXPECT_TRUE(WaitConnected());
}

constexpr VanishCase kVanishCases[] = {
    {"Mode0Opening", KIND_FIRMWARE, true, "open", 3},
    {"Mode0Geometry", KIND_FIRMWARE, true, "geometry", 3},
    {"Mode0Start", KIND_FIRMWARE, true, "e", 3},
    {"Mode0Packet", KIND_FIRMWARE, true, "packet:2", 3},
    {"Mode0Checksum", KIND_FIRMWARE, true, "checksum:2", 3},
    {"Mode1Opening", KIND_FIRMWARE, false, "open", 3},
    {"Mode1Geometry", KIND_FIRMWARE, false, "geometry", 3},
    {"Mode1Start", KIND_FIRMWARE, false, "e", 3},
    {"Mode1Packet", KIND_FIRMWARE, false, "packet:3", 3},
    {"Mode1Checksum", KIND_FIRMWARE, false, "checksum:1", 3},
    {"Mode2Opening", KIND_VOICE, false, "open", 3},
    {"Mode2Geometry", KIND_VOICE, false, "geometry", 3},
    {"Mode2Range", KIND_VOICE, false, "range", 6},
    // The erase before a data range may take long: its answer is awaited 100 ticks.
    {"Mode2Start", KIND_VOICE, false, "e", 100},
    {"Mode2Packet", KIND_VOICE, false, "packet:1", 3},
    {"Mode2Checksum", KIND_VOICE, false, "checksum:3", 3},
};

INSTANTIATE_TEST_SUITE_P(Steps, VanishTest, ::testing::ValuesIn(kVanishCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
