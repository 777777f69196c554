// What names a run wherever its record goes: a UUID of its own and the user who made it
// (the bench it was made at, unless given one, is the site's DefaultBenchName()).
#pragma once

#include <string>

namespace fwcli {

// A random (version 4) UUID, lower-case, 8-4-4-4-12.
std::string NewRunUuid();

// The real user's login name; empty when the user has none in the user database.
std::string LoginName();

} // namespace fwcli
