// An update from a signed set (--set): its files are the update's, and each must be the
// set's, of the size and SHA-256 it gives, as the file that is sent holds it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "trust/signed_set.h"

namespace fwcli {

// "the set SET.json was refused: WHY", as the operator is told it and the history keeps it.
std::string SetRefused(const std::string& manifestPath, const std::string& why);

// The command with each kind's file the set's (a kind the set has not, none).
Command WithFilesOfSet(const Command& command, const fwtrust::SignedSet& set);

// Each file of the set as its check found it: there, and of the set's size and SHA-256 in
// the very file the check opened, which is the one sent. The refusal (SetRefused) of the
// first that is not; none when every file is the set's.
std::optional<std::string> CheckFilesOfSet(const fwtrust::SignedSet& set,
                                           const std::vector<CheckedFile>& checked);

// The set as it is told: for each kind it has.
SetApproval ApprovalOf(const fwtrust::SignedSet& set);

} // namespace fwcli
