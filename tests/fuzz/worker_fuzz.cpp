// Fuzz target: whole updates by the real download worker against the simulated device,
// under virtual time, with every choice of the world drawn from the fuzzer's input. Any
// violated invariant is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "scenario.h"
#include "virtual_world.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const fwworld::UpdatePool pool;
    fwworld::InputChoices choices(std::span(data, size));
    const auto scenario = fwworld::DrawScenario(choices, pool);
    const auto report = fwworld::RunWorld(scenario, pool, false);
    if (!report.violations.empty()) {
        const auto replay = fwworld::RunWorld(scenario, pool, true);
        std::fprintf(stderr, "%s\n%s", fwworld::Describe(scenario, pool).c_str(),
                     replay.trace.c_str());
        for (const auto& violation : report.violations) {
            std::fprintf(stderr, "VIOLATION: %s\n", violation.c_str());
        }
        std::abort();
    }
    return 0;
}
