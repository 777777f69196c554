// fwload --history: the recorded runs, newest first, as text or as JSON Lines.
#pragma once

#include "cli/args/command_line.h"

namespace fwcli {

// The exit status: 0, or 1 when the history cannot be read.
int ShowHistory(const Command& command);

} // namespace fwcli
