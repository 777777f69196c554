// fwload-simulate: whole updates by the real download worker against the simulated
// device, under virtual time, seed after seed, each checked against the invariants.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "scenario.h"
#include "virtual_world.h"

namespace {

using namespace fwworld;

constexpr const char* kUsage =
    "Usage: fwload-simulate [--seeds N] [--from S] [--quiet]\n"
    "       fwload-simulate --seed S\n"
    "Runs N whole updates (default 100000), seeds S, S+1, ... (default 1), and reports\n"
    "every violated invariant with its seed. --seed S replays one run and prints its trace.\n";

bool ParseNumber(const char* text, std::uint64_t& value) {
    char* end = nullptr;
    value = std::strtoull(text, &end, 10);
    return end != text && *end == 0;
}

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::Succeeded:
        return "succeeded";
    case RunOutcome::Aborted:
        return "aborted";
    case RunOutcome::Failed:
        return "failed";
    case RunOutcome::Stopped:
        return "stopped";
    }
    return "?";
}

int ReplayOne(std::uint64_t seed, const UpdatePool& pool) {
    SeededChoices choices(seed);
    const Scenario scenario = DrawScenario(choices, pool);
    const RunReport report = RunWorld(scenario, pool, true);
    std::printf("seed %llu: %s\n%s", static_cast<unsigned long long>(seed),
                Describe(scenario, pool).c_str(), report.trace.c_str());
    std::printf("outcome %s after %.3f virtual seconds, %llu packets accepted\n",
                OutcomeName(report.outcome), double(report.virtualNs) / 1e9,
                static_cast<unsigned long long>(report.packetsAccepted));
    for (const auto& violation : report.violations) {
        std::printf("VIOLATION: %s\n", violation.c_str());
    }
    return report.violations.empty() ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    std::uint64_t seeds = 100000;
    std::uint64_t from = 1;
    std::uint64_t replay = 0;
    bool replaying = false;
    bool quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--seeds" && hasValue && ParseNumber(argv[i + 1], seeds)) {
            ++i;
        } else if (arg == "--from" && hasValue && ParseNumber(argv[i + 1], from)) {
            ++i;
        } else if (arg == "--seed" && hasValue && ParseNumber(argv[i + 1], replay)) {
            replaying = true;
            ++i;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            std::fputs(kUsage, arg == "--help" ? stdout : stderr);
            return arg == "--help" ? 0 : 2;
        }
    }

    const UpdatePool pool;
    if (replaying) {
        return ReplayOne(replay, pool);
    }

    const auto start = std::chrono::steady_clock::now();
    std::uint64_t violated = 0;
    std::uint64_t packets = 0;
    std::map<std::string, std::uint64_t> firstSeedOf;
    std::map<RunOutcome, std::uint64_t> outcomes;
    for (std::uint64_t seed = from; seed < from + seeds; ++seed) {
        SeededChoices choices(seed);
        const Scenario scenario = DrawScenario(choices, pool);
        RunReport report = RunWorld(scenario, pool, false);
        // Now and then the same seed again: it must give the same trace.
        if (seed % 1024 == 0 && RunWorld(scenario, pool, false).traceHash != report.traceHash) {
            report.violations.push_back("the same seed gave another trace");
        }
        ++outcomes[report.outcome];
        packets += report.packetsAccepted;
        if (!report.violations.empty()) {
            ++violated;
        }
        for (const auto& violation : report.violations) {
            if (firstSeedOf.emplace(violation, seed).second || !quiet) {
                std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed),
                            violation.c_str());
            }
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu scenarios in %.1f s: %.0f a second; %llu packets accepted;",
                static_cast<unsigned long long>(seeds), seconds, double(seeds) / seconds,
                static_cast<unsigned long long>(packets));
    for (const auto& [outcome, count] : outcomes) {
        std::printf(" %s %llu", OutcomeName(outcome), static_cast<unsigned long long>(count));
    }
    std::printf("\n%llu passed, %llu failed\n", static_cast<unsigned long long>(seeds - violated),
                static_cast<unsigned long long>(violated));
    return violated == 0 ? 0 : 1;
}
