// The real download worker, the real reply hand-off and the simulated device's bootloader
// in one thread under virtual time: time jumps to the next event whenever the worker
// waits. Every run is checked against the invariants a sound updater keeps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scenario.h"
#include "app/updater_listener.h"
#include "update_pool.h"

namespace fwworld {

struct RunReport {
    std::vector<std::string> violations;
    std::uint64_t traceHash = 0;
    std::string trace; // one line per step, when asked for
    RunOutcome outcome = RunOutcome::Stopped;
    std::uint64_t packetsAccepted = 0;
    std::int64_t virtualNs = 0;
};

RunReport RunWorld(const Scenario& scenario, const UpdatePool& pool, bool withTrace);

} // namespace fwworld
