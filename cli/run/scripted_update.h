// The shell front end: the updater's own dialog, unshown, driven as an operator would drive
// it (tick, hand it the file, press DOWNLOAD) and heard through the updater's events; what
// happens is reported on standard output and standard error, as JSON events and in the
// history.
#pragma once

#include "cli/args/command_line.h"

namespace fwcli {

// Runs on the user-interface thread of an offscreen application; the exit status.
int RunScripted(const Command& command);

} // namespace fwcli
