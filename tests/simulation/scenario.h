// One whole update as the simulator plays it: what the operator ticked and picked, how the
// device behaves, and how the line, the clock and the operator's hand are timed. Every
// field is drawn from a choice source, so a seed or a fuzzer's input replays it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "choice_source.h"
#include "options.h"
#include "update_pool.h"

namespace fwworld {

constexpr int kKindCount = 5;
constexpr std::int64_t kMicrosecond = 1000;
constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
constexpr std::int64_t kSecond = 1000 * kMillisecond;

struct KindChoice {
    bool ticked = false;
    int file = -1; // index into the pool; -1: no file chosen (a name shorter than 3)
};

struct Scenario {
    std::array<KindChoice, kKindCount> kinds;
    bool hostIs64Bit = true;
    fwsim::Options device; // geometry and misbehaviour, as fwload-sim takes them

    // The line and the clock.
    std::uint64_t worldSeed = 0;       // the run's own draws: latencies, strays
    std::int64_t firstTickNs = 0;      // timer 1's phase: its first tick after the press
    bool keepAliveOutstanding = false; // an identification request just sent at the press
    std::int64_t transitMaxNs = 0;     // host to device
    std::int64_t deliveryMaxNs = 0;    // device to the reply handler
    bool usbFrames = false;            // the device's bytes leave at 1 ms boundaries
    std::uint32_t strayPerMille = 0;   // chance of a stray byte with each device answer
    std::int64_t goneDetectMaxNs = 0;  // hang-up seen at once, or only at the map's next look
    bool goneSeenByMapOnly = false;
    // The host's timers: the step of their clock (1 ns with high-resolution timers, a
    // scheduler tick without), and how late past its step a sleep may wake.
    std::int64_t timerStepNs = 1;
    std::int64_t wakeLatenessMaxNs = 0;

    // The operator.
    std::optional<std::int64_t> exitAtNs; // EXIT pressed during the run
    // An operator who has watched this many packets go by presses EXIT: long transfers
    // are cut, so that one world stays quick.
    std::uint64_t packetBudget = 600;
    std::int64_t boxDelayMaxNs = 0; // time to close a message box
};

Scenario DrawScenario(ChoiceSource& choices, const UpdatePool& pool);
std::string Describe(const Scenario& scenario, const UpdatePool& pool);

} // namespace fwworld
