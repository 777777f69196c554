// fwload --doctor: what would get in an update's way on this machine, item by item, each ok,
// warning or fail with its fix. Sends nothing to the device and opens no port.
#pragma once

#include "cli/args/command_line.h"

namespace fwcli {

// Runs on the user-interface thread of an offscreen application (the system bus is asked
// through it); the exit status: 0 when no item failed, 1 otherwise.
int RunDoctor(const Command& command);

} // namespace fwcli
