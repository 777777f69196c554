#include "cli/history/history_probe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "cli/history/history.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

std::optional<std::uint64_t> FreeBytes(const fs::path& folder) {
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) != 0) {
        return std::nullopt;
    }
    return std::uint64_t{space.f_bavail} * space.f_frsize;
}

std::string SqliteError(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// Opens the database as a record does, reads its layout and takes its write lock, then
// gives the lock back with nothing written. In WAL mode SQLite removes its -wal and -shm
// files again when the last connection closes.
void ProbeDatabase(HistoryProbe& probe, std::chrono::milliseconds busyWait) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(probe.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        probe.problem = SqliteError(db);
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, static_cast<int>(busyWait.count()));
    sqlite3_stmt* version = nullptr;
    if (sqlite3_db_readonly(db, "main") == 1) {
        probe.problem = "the file is write-protected";
    } else if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &version, nullptr) != SQLITE_OK ||
               sqlite3_step(version) != SQLITE_ROW) {
        // A writer that holds it alone keeps readers out too (without WAL).
        if ((sqlite3_errcode(db) & 0xff) == SQLITE_BUSY) {
            probe.busy = true;
        } else {
            probe.problem = SqliteError(db);
        }
    } else if (const int layout = sqlite3_column_int(version, 0); layout > HISTORY_SCHEMA_VERSION) {
        probe.problem = "written by a newer fwload (layout " + std::to_string(layout) + ")";
    }
    sqlite3_finalize(version);
    if (!probe.problem && !probe.busy) {
        const int begun = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if ((begun & 0xff) == SQLITE_BUSY) {
            probe.busy = true;
        } else if (begun != SQLITE_OK) {
            probe.problem = SqliteError(db);
        } else {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_close(db);
}

} // namespace

HistoryProbe ProbeHistory(const fs::path& database, std::chrono::milliseconds busyWait) {
    HistoryProbe probe;
    probe.path = database;
    struct stat info {};
    if (::stat(database.c_str(), &info) == 0) {
        probe.exists = true;
        probe.stoppedAt = database;
        probe.owner = info.st_uid;
        probe.freeBytes = FreeBytes(database.parent_path());
        if (!S_ISREG(info.st_mode)) {
            probe.problem = "not a regular file";
        } else {
            ProbeDatabase(probe, busyWait);
        }
        return probe;
    }
    // Missing: what a record would make starts at the nearest folder on its way that exists.
    fs::path folder = database.parent_path();
    while (::stat(folder.c_str(), &info) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || folder == folder.parent_path()) {
            probe.problem = folder.string() + ": " + std::strerror(errno);
            probe.stoppedAt = folder;
            return probe;
        }
        folder = folder.parent_path();
    }
    probe.stoppedAt = folder;
    probe.owner = info.st_uid;
    probe.freeBytes = FreeBytes(folder);
    if (!S_ISDIR(info.st_mode)) {
        probe.problem = folder.string() + " is not a folder";
    } else if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
        probe.problem = folder.string() + ": " + std::strerror(errno);
    }
    return probe;
}

} // namespace fwcli
