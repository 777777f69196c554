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
    // The step at whose request the device vanishes; nullptr: it vanishes once it has
    // accepted the last packet of a firmware sent before the kind, before the kind's first
    // request is sent.
    const char* step;
    int limitTicks; // of the reply wait the step's request opens
};

// How the run ended, as the updater tells its listener (the shell's reason, the station's
// tile).
class RunEndSeen final : public UpdaterListener {
public:
    void OnRunEnd(const RunEnd& end) override {
        std::lock_guard lock(lock_);
        end_ = end;
    }
    std::optional<RunEnd> End() const {
        std::lock_guard lock(lock_);
        return end_;
    }

private:
    mutable std::mutex lock_;
    std::optional<RunEnd> end_;
};

void PrintTo(const VanishCase& c, std::ostream* out) {
    *out << c.name;
}

class VanishTest : public StressTest, public ::testing::WithParamInterface<VanishCase> {};

TEST_P(VanishTest, FailureEndWithinASecondNothingLeftBehindAndTheDeviceFoundAgain) {
    const VanishCase& c = GetParam();
    // The file is chosen first: the picker keeps a thread and a cache of its own.
    OpenDialog();
    RunEndSeen runEnd;
    dlg_->SetUpdaterListener(&runEnd);
    std::vector<KindUpdate> updates;
    if (c.step == nullptr) {
        updates.push_back(SmallUpdate(KIND_FIRMWARE, 76));
    }
    updates.push_back(SmallUpdate(c.kind, 77, c.firmwareAtAddress));
    ChooseUpdates(updates);
    automation::RunFor(100);
    const int descriptors = PortDescriptorCount();
    const int threads = ThreadCount();

    auto knobs = StressGeometry();
    if (c.step != nullptr) {
        knobs.insert(knobs.end(), {"--vanish-at", c.step});
    } else {
        knobs.insert(knobs.end(), {"--vanish-after", std::to_string(STRESS_BLOCK_COUNT)});
    }
    StartDevice(knobs);
    ASSERT_TRUE(WaitConnected());

    std::optional<Clock::time_point> failedAt;
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) {
        failedAt = failedAt.value_or(Clock::now());
        return IDOK;
    });
    Click(IDC_DOWNLOAD);
    const auto vanished = [&] { return !simtest::logLines(SimLog(), "EV vanish").empty(); };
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
    EXPECT_FALSE(ExpectSuccessOrCleanFailure(updates));
    // Vanishing at the opening command, the device never started a transfer; vanishing
    // after a whole firmware, it started none for the kind after it.
    const auto report = Report(1);
    EXPECT_EQ(report.count("state") ? report.at("state") : "none", c.step == nullptr ? "complete"
                                                                   : std::string(c.step) == "open"
                                                                       ? "none"
                                                                       : "abandoned");
    EXPECT_FALSE(std::filesystem::exists(Transfer(2, "txt")));
    // Called what it is, at every step: not a wrong answer, not bytes besides one.
    const std::optional<RunEnd> end = runEnd.End();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->outcome, RunOutcome::Failed);
    ASSERT_TRUE(end->endedBy.has_value());
    EXPECT_EQ(end->endedBy->kind, c.kind);
    EXPECT_EQ(end->endedBy->outcome, FileOutcome::DeviceGone);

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
    // Gone while the updater pauses between two files: its next request finds the port
    // hung up, with the last file's 'P' still the last reply.
    {"Mode2AtItsStart", KIND_VOICE, false, nullptr, 3},
};

INSTANTIATE_TEST_SUITE_P(Steps, VanishTest, ::testing::ValuesIn(kVanishCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
