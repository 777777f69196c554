// The bench's policy on unsigned files, as the station reads it when it starts: with
// "require-signed = yes" only a signed set can be armed, and each child is told to require
// one too.
#pragma once

#include <QStringList>
#include <optional>

#include "station/core/profile.h"

namespace station {

struct BenchPolicy {
    bool requireSigned = false;
    QStringList warnings; // the policy's lines that were not understood, and why
};

// /etc/fwload/policy.conf, then $XDG_CONFIG_HOME/fwload/policy.conf, as fwload reads them.
BenchPolicy ReadBenchPolicy();

// Why the policy does not let the profile be armed: it requires a signed set, and the files
// were chosen by hand.
std::optional<QString> PolicyProblem(const BenchPolicy& policy, const Profile& profile);

} // namespace station
