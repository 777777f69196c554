// The history opened only to be read: nothing written or brought up to date, no file left
// behind in its folder, and a history this user cannot write read as well. HistoryStore's
// Read and a look at the outbox share it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

struct sqlite3;

namespace fwcli {

struct CloseSqlite {
    void operator()(sqlite3* db) const;
};

struct HistoryForReading {
    std::unique_ptr<sqlite3, CloseSqlite> db;
    int layout = 0; // 0: nothing recorded yet
};

// nullopt and `error` set (naming the file) when the history cannot be opened, or is of a
// layout newer than this fwload's. The file must exist: a missing one is no history.
std::optional<HistoryForReading> OpenHistoryForReading(const std::filesystem::path& database,
                                                       std::string& error);

} // namespace fwcli
