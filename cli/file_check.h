// The update files checked as the updater checks them when it comes to send them:
// readable, a regular file, the header and its type right for the kind.
#pragma once

#include <vector>

#include "cli/run_listener.h"

namespace fwcli {

// One check per file given, in the order the kinds are sent.
std::vector<FileCheck> CheckFiles(const Command& command);

} // namespace fwcli
