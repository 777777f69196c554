// Whether the history could be written now, found out without writing it: no record added,
// no file or folder made, nothing changed in an existing database.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fwcli {

struct HistoryProbe {
    std::filesystem::path path;
    bool exists = false;
    // Why it cannot be written; nullopt when it can (or, missing, can be made).
    std::optional<std::string> problem;
    // Another process was writing it and kept it locked throughout the probe.
    bool busy = false;
    // The database, or else the nearest folder on its way that exists: what a record would
    // write in first, and its owner.
    std::filesystem::path stoppedAt;
    std::optional<uid_t> owner;
    // Free space on the file system that holds it (or would).
    std::optional<std::uint64_t> freeBytes;
};

// An existing database is opened read-write and its write lock taken and given back at once,
// as a record would take it, waiting at most `busyWait` for another writer; a missing one
// needs a folder this user may write on its way.
HistoryProbe ProbeHistory(const std::filesystem::path& database,
                          std::chrono::milliseconds busyWait = std::chrono::seconds(1));

} // namespace fwcli
