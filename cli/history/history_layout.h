// The history's tables, made new or brought up to date from an older layout.
#pragma once

#include <optional>
#include <string>

struct sqlite3;

namespace fwcli {

// Why a history is neither written nor read: a later fwload's layout.
std::string NewerLayoutError(int version);

// Within a transaction begun IMMEDIATE: a new database gets this layout, an older one is
// brought up to it, one of a newer layout is refused and left alone. The error, if any;
// the caller then rolls back.
std::optional<std::string> BringUpToDate(sqlite3* db);

} // namespace fwcli
