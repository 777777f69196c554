// The history's runs read back as records, each with its files, from any layout since 1.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history.h"

struct sqlite3;

namespace fwcli {

enum class RunSelection {
    NewestFirst,
    // The runs the site has not yet committed (layout 4 and later).
    WaitingOldestFirst,
};

// Appends at most `limit` records (negative: all) to `records`, one run at a time from the
// query, only those of the device of `usbSerial` when one is given; the error, if any.
std::optional<std::string> ReadRecords(sqlite3* db, int layout, RunSelection selection,
                                       std::int64_t limit,
                                       const std::optional<std::string>& usbSerial,
                                       std::vector<HistoryRecord>& records);

} // namespace fwcli
