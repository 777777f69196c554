// The bench's policy on unsigned files. With "require-signed = yes", no file reaches a
// device unless a trusted set names it with its SHA-256 and the device's model; without it,
// any file that passes the updater's checks is sent.
#pragma once

#include <string>
#include <vector>

namespace fwtrust {

struct Policy {
    bool requireSigned = false;
    // One line each, for standard error: a line that is not understood. Such a line (an
    // unknown setting, a value of require-signed that is neither yes nor no) requires
    // signatures: a policy mistyped must not open the bench.
    std::vector<std::string> warnings;
};

// /etc/fwload/policy.conf, then $XDG_CONFIG_HOME/fwload/policy.conf (~/.config/...). A
// later file can only tighten the policy: a user's file cannot lift the system's.
std::vector<std::string> PolicyFiles();

// Lines "key = value"; blank lines and those starting with '#' are skipped. A file that
// does not exist sets nothing.
Policy ReadPolicy(const std::vector<std::string>& files);

} // namespace fwtrust
