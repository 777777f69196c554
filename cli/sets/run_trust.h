// What a run trusts: the bench's policy (its files, or --require-signed for this run) and,
// when a set is to be verified, the trusted keys (installed, or --key for this run).
#pragma once

#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/files/file_check.h"
#include "trust/key_ring.h"

namespace fwcli {

struct RunTrust {
    // No file reaches a device unless a trusted set approves it.
    bool requireSigned = false;
    // Read only when a set is to be verified: --set, or signed sets required.
    fwtrust::KeyRing ring;
    // The policy's and the keys' warnings, one line each, for standard error.
    std::vector<std::string> warnings;
    // What vouches for the command's files besides the updater's checks.
    TrustCheck check = TrustCheck::None;
};

// The policy files OR'd with --require-signed, and the keys when they are needed. A run
// that sends no file (--probe, --udev-rule) reads neither.
RunTrust LoadRunTrust(const Command& command);

} // namespace fwcli
