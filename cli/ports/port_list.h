// fwload --list: every USB CDC port of the serial-port map, asked in turn who answers.
#pragma once

#include "cli/args/command_line.h"

namespace fwcli {

// Runs on the user-interface thread of an offscreen application; the exit status: 0
// when a device answered on some port, EXIT_NO_DEVICE otherwise.
int ListPorts(const Command& command);

} // namespace fwcli
