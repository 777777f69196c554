// The shell front end: the updater's own dialog, unshown, driven through its controls as
// an operator would drive it: tick, choose the file, press DOWNLOAD; its status log,
// progress bar and message boxes reported on standard output and standard error.
#pragma once

#include "cli/command_line.h"

namespace fwcli {

// Runs on the user-interface thread of an offscreen application; the exit status.
int RunScripted(const Command& command);

} // namespace fwcli
