#include "cli/history/history_reading.h"

#include <cstdio>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "cli/history/history.h"
#include "cli/history/history_layout.h"
#include "cli/history/history_sqlite.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

// A path as the path of a "file:" URI: SQLite decodes each %HH, and '?' or '#' would end it.
std::string FileUri(const std::string& path) {
    // "file:///..." has an empty authority: a path starting "//" is not read as a host.
    std::string uri = path.starts_with('/') ? "file://" : "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
            c == '~') {
            uri += c;
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned>(byte));
            uri += escaped;
        }
    }
    return uri;
}

bool MayWrite(const fs::path& path) {
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

struct ReadOpening {
    std::string name;
    int flags;
    bool queryOnly;
};

// How a read opens the history: without writing it, and leaving no file behind in its
// folder. A read-only open alone will not do on a WAL database that has no -wal: SQLite
// makes the -wal and -shm for the read and, unable to take the write lock at the close of
// a read-only connection, leaves them behind; where it cannot make them, it cannot read.
ReadOpening OpeningForRead(const fs::path& database) {
    std::error_code ignored;
    if (fs::exists(database.string() + "-wal", ignored)) {
        // A writer has it open, or ended without closing it: read through its -wal and
        // -shm, under SQLite's locks. They are the writer's, removed at its close.
        return {database.string(), SQLITE_OPEN_READONLY, false};
    }
    if (MayWrite(database.parent_path()) && MayWrite(database)) {
        // Open for writing only so that the close, as the last connection, can take the
        // write lock and remove the -wal and -shm the read made; query_only keeps anything
        // from being changed through it. A writer coming meanwhile shares SQLite's locks;
        // one that ends before this read does leaves its records for this close to move
        // into the database, as its own close would have done.
        return {database.string(), SQLITE_OPEN_READWRITE, true};
    }
    // No -shm can be made here, or the database cannot be written: immutable is SQLite's one
    // way to read it then. Safe from this user's own fwload, which cannot record here either;
    // another user's that may could add a record unseen by this read, or move its records
    // into the database under it and fail this one read.
    return {FileUri(database.string()) + "?immutable=1", SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
            false};
}

} // namespace

void CloseSqlite::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

std::optional<HistoryForReading> OpenHistoryForReading(const fs::path& database,
                                                       std::string& error) {
    const auto fail = [&](const std::string& why) {
        error = database.string() + ": " + why;
        return std::nullopt;
    };
    const ReadOpening opening = OpeningForRead(database);
    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(opening.name.c_str(), &opened, opening.flags, nullptr);
    HistoryForReading history{std::unique_ptr<sqlite3, CloseSqlite>(opened), 0};
    sqlite3* db = history.db.get();
    if (status != SQLITE_OK) {
        return fail(ErrorOf(db));
    }
    sqlite3_busy_timeout(db, HISTORY_BUSY_TIMEOUT_MS);
    if (opening.queryOnly) {
        if (auto why = Exec(db, "PRAGMA query_only=ON")) {
            return fail(*why);
        }
    }
    const std::optional<int> version = UserVersion(db);
    if (!version) {
        return fail(ErrorOf(db));
    }
    if (*version > HISTORY_SCHEMA_VERSION) {
        return fail(NewerLayoutError(*version));
    }
    history.layout = *version;
    return history;
}

} // namespace fwcli
