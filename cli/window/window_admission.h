// The window under the bench's policy on signed sets: with require-signed (policy.conf, or
// --require-signed), a picked file is sent only when a trusted set in its folder names it,
// as the kind it was picked for, with its SHA-256 and the connected device's model.
#pragma once

#include <memory>

#include "cli/args/command_line.h"
#include "transfer/file_admission.h"

namespace fwcli {

// Reads the policy; when it, or the command, requires signed sets, the admission of the
// window's files, with the trusted keys (keys.d and --key). nullptr: every file is sent as
// it always was. Warnings of the policy and the keys go to standard error.
std::unique_ptr<FileAdmission> WindowAdmission(const Command& command);

} // namespace fwcli
