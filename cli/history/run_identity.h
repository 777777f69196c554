// What names a run wherever its record goes: a UUID of its own, the bench it was made at
// and the user who made it.
#pragma once

#include <string>

namespace fwcli {

// A random (version 4) UUID, lower-case, 8-4-4-4-12.
std::string NewRunUuid();

// The real user's login name; empty when the user has none in the user database.
std::string LoginName();

// This machine's host name, a bench's name unless it is given one; empty when unknown.
std::string HostName();

} // namespace fwcli
