// Chaos runs: whole updates of all five kinds against a device whose answers come after
// random delays and in random pieces, drawn from a fixed list of seeds. Every run ends
// with the device's contents byte-exact or in the failure end with exactly the accepted
// packets; none hangs or reports success over wrong bytes.
#include "app/shared_state.h"
#include "stress_harness.h"

namespace e2e {
namespace {

class ChaosTest : public StressTest, public ::testing::WithParamInterface<int> {};

TEST_P(ChaosTest, AllFiveKindsEndByteExactOrInTheCleanFailureEnd) {
    const int seed = GetParam();
    SCOPED_TRACE("fwload-sim --seed " + std::to_string(seed));
    auto knobs = StressGeometry();
    knobs.insert(knobs.end(),
                 {"--seed", std::to_string(seed), "--max-delay-ms", "60", "--split-answers"});
    StartDevice(knobs);
    OpenDialog();
    // Both hosts' pauses: an x64 host waits a second after "Y", giving a split geometry
    // time to gather; the other reads it as it comes.
    g_hostIs64Bit = seed % 2;
    ASSERT_TRUE(WaitConnected());

    std::vector<KindUpdate> updates;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        updates.push_back(SmallUpdate(kind, static_cast<std::uint8_t>(seed + kind), seed % 3 == 0));
    }
    ChooseUpdates(updates);

    ASSERT_TRUE(RunDownload()) << "the run did not end";
    const bool succeeded = ExpectSuccessOrCleanFailure(updates);
    std::cout << "seed " << seed << ": " << (succeeded ? "Downloading OK" : "Download Fail")
              << '\n';
}

INSTANTIATE_TEST_SUITE_P(Seeds, ChaosTest, ::testing::Values(3, 14, 27, 31, 58, 265),
                         [](const auto& info) { return "Seed" + std::to_string(info.param); });

} // namespace
} // namespace e2e
