// The simulator of whole updates: replay, and the worker's behaviour in worlds built by
// hand for the cases that matter most.
#include <gtest/gtest.h>

#include "scenario.h"
#include "virtual_world.h"

namespace fwworld {
namespace {

const UpdatePool& Pool() {
    static const UpdatePool pool;
    return pool;
}

// A well-behaved device of 16 blocks of 256 bytes and one kind ticked.
Scenario OneKind(int kind, const std::string& file) {
    Scenario scenario;
    scenario.kinds[std::size_t(kind)] = {true, Pool().find(file)};
    EXPECT_GE(scenario.kinds[std::size_t(kind)].file, 0) << file;
    scenario.device.blockSize = 256;
    scenario.device.blockCount = 16;
    scenario.worldSeed = 7;
    scenario.firstTickNs = 300 * kMillisecond;
    scenario.transitMaxNs = 10 * kMicrosecond;
    scenario.deliveryMaxNs = 200 * kMicrosecond;
    scenario.goneDetectMaxNs = 100 * kMicrosecond;
    scenario.boxDelayMaxNs = 500 * kMillisecond;
    return scenario;
}

void ExpectClean(const RunReport& report) {
    for (const auto& violation : report.violations) {
        ADD_FAILURE() << violation << "\n" << report.trace;
    }
}

TEST(Simulation, OneSeedRunTwiceGivesTheSameTrace) {
    for (const std::uint64_t seed : {1u, 77u, 4242u}) {
        SeededChoices first(seed);
        SeededChoices second(seed);
        const auto a = RunWorld(DrawScenario(first, Pool()), Pool(), true);
        const auto b = RunWorld(DrawScenario(second, Pool()), Pool(), true);
        EXPECT_EQ(a.trace, b.trace) << "seed " << seed;
        EXPECT_EQ(a.traceHash, b.traceHash) << "seed " << seed;
        EXPECT_FALSE(a.trace.empty());
    }
}

TEST(Simulation, WellBehavedDeviceTakesEveryKindWhole) {
    const struct {
        int kind;
        const char* file;
    } cases[] = {
        {0, "fw0-1000.EFM"}, {0, "fw-256.EFM"},    {1, "data-5000.VOI"},
        {2, "data-trailing.DB"}, {3, "data-256.VOI"}, {4, "wifi-1023.txt"},
    };
    for (const auto& c : cases) {
        for (const bool is64 : {false, true}) {
            Scenario scenario = OneKind(c.kind, c.file);
            scenario.hostIs64Bit = is64;
            if (c.kind == 0 && std::string(c.file) == "fw-256.EFM") {
                scenario.device.blockCount = 64; // the area must reach past the address
            }
            const auto report = RunWorld(scenario, Pool(), true);
            ExpectClean(report);
            EXPECT_EQ(report.outcome, RunOutcome::Succeeded) << c.file << "\n" << report.trace;
        }
    }
}

TEST(Simulation, LateKeepAliveBannerIsNeverTakenForAReply) {
    // The answer to the request outstanding at the press is held back until the opening
    // command has arrived, then comes just before the 'Y'.
    Scenario scenario = OneKind(1, "data-300.VOI");
    scenario.keepAliveOutstanding = true;
    scenario.device.holdKeepAlive = 1;
    const auto report = RunWorld(scenario, Pool(), true);
    ExpectClean(report);
    EXPECT_EQ(report.outcome, RunOutcome::Succeeded) << report.trace;
}

TEST(Simulation, StrayBytesNeverLetARunSucceed) {
    // A stray byte with every answer of the device: in its write, or on its own while the
    // host waits for nothing. No exchange can then be trusted, and none may be told a
    // success; the invariants hold throughout.
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        Scenario scenario = OneKind(2, "data-4096.VOI");
        scenario.strayPerMille = 1000;
        scenario.worldSeed = seed;
        scenario.hostIs64Bit = seed % 2 == 0;
        const auto report = RunWorld(scenario, Pool(), true);
        ExpectClean(report);
        EXPECT_NE(report.outcome, RunOutcome::Succeeded) << "seed " << seed << "\n" << report.trace;
    }
}

TEST(Simulation, DeviceGoneEndsTheRunWithinASecondAtEveryStep) {
    using At = fwsim::VanishStep::At;
    const fwsim::VanishStep steps[] = {{At::Opening, 0}, {At::Geometry, 0}, {At::Range, 0},
                                       {At::Start, 0},   {At::Packet, 3},   {At::Checksum, 5}};
    for (const auto& step : steps) {
        for (const bool byMapOnly : {false, true}) {
            Scenario scenario = OneKind(1, "data-5000.VOI");
            scenario.device.vanishStep = step;
            scenario.device.eraseMs = 8000;
            scenario.goneSeenByMapOnly = byMapOnly;
            const auto report = RunWorld(scenario, Pool(), true);
            // The invariant of a lost port: the failure comes within 1 s of the vanishing.
            ExpectClean(report);
            EXPECT_EQ(report.outcome, RunOutcome::Failed)
                << fwsim::describe(step) << "\n" << report.trace;
        }
    }
}

TEST(Simulation, LongEraseWithinItsLimitSucceedsAndBeyondItFails) {
    for (const auto& [eraseMs, outcome] :
         {std::pair{8000u, RunOutcome::Succeeded}, std::pair{99000u, RunOutcome::Succeeded},
          std::pair{101500u, RunOutcome::Failed}}) {
        Scenario scenario = OneKind(3, "data-256.VOI");
        scenario.device.eraseMs = eraseMs;
        const auto report = RunWorld(scenario, Pool(), true);
        ExpectClean(report);
        EXPECT_EQ(report.outcome, outcome) << eraseMs << " ms\n" << report.trace;
    }
}

TEST(Simulation, ExitAtAnyMomentStopsWithoutAWordAndWritesNothingAfter) {
    for (std::int64_t at = 0; at < 12 * kSecond; at += 97 * kMillisecond) {
        Scenario scenario = OneKind(0, "fw0-9000.EFM");
        scenario.device.blockCount = 64;
        scenario.exitAtNs = at;
        const auto report = RunWorld(scenario, Pool(), false);
        ExpectClean(report);
    }
}

} // namespace
} // namespace fwworld
