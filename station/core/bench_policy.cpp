#include "station/core/bench_policy.h"

#include "trust/policy.h"

namespace station {

BenchPolicy ReadBenchPolicy() {
    const fwtrust::Policy policy = fwtrust::ReadPolicy(fwtrust::PolicyFiles());
    BenchPolicy bench;
    bench.requireSigned = policy.requireSigned;
    for (const std::string& warning : policy.warnings) {
        bench.warnings << QString::fromUtf8(warning);
    }
    return bench;
}

std::optional<QString> PolicyProblem(const BenchPolicy& policy, const Profile& profile) {
    if (policy.requireSigned && profile.set.isEmpty()) {
        return QStringLiteral("this bench requires signed sets; load a set to arm.");
    }
    return std::nullopt;
}

} // namespace station
