#include "cli/history/history_layout.h"

#include <cstdint>
#include <sqlite3.h>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/history_sqlite.h"
#include "cli/history/run_identity.h"
#include "text/utf.h"

namespace fwcli {
namespace {

// 2: text columns hold valid UTF-8 only; a file's path that is not UTF-8 is kept exactly
// in path_bytes, its path column showing it with U+FFFD. 3: the signed set each file was
// vouched for by, in set_name, set_version and set_key_id (NULL: none). 4: each run's
// UUID, bench and operator, and the runs still to be pushed to the site.
constexpr int SCHEMA_VERSION = HISTORY_SCHEMA_VERSION;

constexpr const char* CREATE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL, ended TEXT NOT NULL,"
    " port TEXT NOT NULL, model TEXT NOT NULL,"
    " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
    " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, failure TEXT NOT NULL,"
    " uuid TEXT, bench TEXT, operator TEXT);"
    "CREATE TABLE IF NOT EXISTS files ("
    " run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
    " bytes_sent INTEGER NOT NULL, path_bytes BLOB,"
    " set_name TEXT, set_version TEXT, set_key_id TEXT);"
    "CREATE INDEX IF NOT EXISTS files_of_run ON files(run_id)";

// A row of site_outbox is a run the site has not yet committed; site_state is the one row
// of how the last pushes went.
constexpr const char* CREATE_SITE_TABLES =
    "CREATE UNIQUE INDEX IF NOT EXISTS runs_by_uuid ON runs(uuid);"
    "CREATE TABLE IF NOT EXISTS site_outbox ("
    " run_id INTEGER PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE);"
    "CREATE TABLE IF NOT EXISTS site_state ("
    " id INTEGER PRIMARY KEY CHECK (id = 1), failures INTEGER NOT NULL DEFAULT 0,"
    " next_try TEXT, unreachable_since TEXT, last_error TEXT, last_success TEXT)";

// Layout 1 kept paths, and texts naming them, as the bytes they were.
constexpr const char* MIGRATE_FROM_1 = "ALTER TABLE files ADD COLUMN path_bytes BLOB";
// Layout 2 knew no signed sets: its files were vouched for by none.
constexpr const char* MIGRATE_FROM_2 = "ALTER TABLE files ADD COLUMN set_name TEXT;"
                                       "ALTER TABLE files ADD COLUMN set_version TEXT;"
                                       "ALTER TABLE files ADD COLUMN set_key_id TEXT";
// Layout 3 knew no site: its runs' bench and operator were not recorded.
constexpr const char* MIGRATE_FROM_3 = "ALTER TABLE runs ADD COLUMN uuid TEXT;"
                                       "ALTER TABLE runs ADD COLUMN bench TEXT;"
                                       "ALTER TABLE runs ADD COLUMN operator TEXT";
// Every earlier run waits for the site too: one configured later gets the bench's past.
constexpr const char* EVERY_RUN_WAITS =
    "INSERT OR IGNORE INTO site_outbox (run_id) SELECT id FROM runs";

struct TextColumn {
    const char* table;
    const char* column;
};
constexpr TextColumn TEXTS_FROM_OUTSIDE[] = {
    {"runs", "port"},        {"runs", "model"},      {"runs", "usb_vendor"},
    {"runs", "usb_product"}, {"runs", "usb_serial"}, {"runs", "failure"},
};

// Brings layout 1 to 2: each path that is not UTF-8 moves into path_bytes, and each text
// column holds valid UTF-8.
std::optional<std::string> MigrateFrom1(sqlite3* db) {
    if (auto why = Exec(db, MIGRATE_FROM_1)) {
        return why;
    }
    struct Row {
        std::int64_t id;
        std::string text;
    };
    // Rows with text that is not UTF-8, of a column named by this program alone.
    const auto invalidRows = [db](const std::string& table, const std::string& column) {
        std::vector<Row> rows;
        Statement query(db, ("SELECT rowid, " + column + " FROM " + table).c_str());
        while (query.ok() && sqlite3_step(query.get()) == SQLITE_ROW) {
            if (sqlite3_column_type(query.get(), 1) == SQLITE_TEXT) {
                std::string text = query.Text(1);
                if (!win32::IsValidUtf8(text)) {
                    rows.push_back({sqlite3_column_int64(query.get(), 0), std::move(text)});
                }
            }
        }
        return rows;
    };
    Statement path(db, "UPDATE files SET path = ?1, path_bytes = ?2 WHERE rowid = ?3");
    if (!path.ok()) {
        return ErrorOf(db);
    }
    for (const Row& row : invalidRows("files", "path")) {
        sqlite3_reset(path.get());
        path.Bind(1, row.text);
        path.BindBytesUnlessUtf8(2, row.text);
        path.Bind(3, row.id);
        if (sqlite3_step(path.get()) != SQLITE_DONE) {
            return ErrorOf(db);
        }
    }
    for (const TextColumn& column : TEXTS_FROM_OUTSIDE) {
        const std::string table = column.table;
        Statement text(
            db, ("UPDATE " + table + " SET " + column.column + " = ?1 WHERE rowid = ?2").c_str());
        if (!text.ok()) {
            return ErrorOf(db);
        }
        for (const Row& row : invalidRows(table, column.column)) {
            sqlite3_reset(text.get());
            text.Bind(1, row.text);
            text.Bind(2, row.id);
            if (sqlite3_step(text.get()) != SQLITE_DONE) {
                return ErrorOf(db);
            }
        }
    }
    return std::nullopt;
}

// Brings layout 3 to 4: each run gets a UUID of its own and waits for the site; its bench
// and operator stay unknown (NULL).
std::optional<std::string> MigrateFrom3(sqlite3* db) {
    if (auto why = Exec(db, MIGRATE_FROM_3)) {
        return why;
    }
    // The ids first: a table is not changed under a query still reading it.
    std::vector<std::int64_t> ids;
    {
        Statement query(db, "SELECT id FROM runs ORDER BY id");
        if (!query.ok()) {
            return ErrorOf(db);
        }
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(query.get())) == SQLITE_ROW) {
            ids.push_back(sqlite3_column_int64(query.get(), 0));
        }
        if (step != SQLITE_DONE) {
            return ErrorOf(db);
        }
    }
    Statement named(db, "UPDATE runs SET uuid = ?1 WHERE id = ?2");
    if (!named.ok()) {
        return ErrorOf(db);
    }
    for (const std::int64_t id : ids) {
        sqlite3_reset(named.get());
        named.Bind(1, NewRunUuid());
        named.Bind(2, id);
        if (sqlite3_step(named.get()) != SQLITE_DONE) {
            return ErrorOf(db);
        }
    }
    if (auto why = Exec(db, CREATE_SITE_TABLES)) {
        return why;
    }
    return Exec(db, EVERY_RUN_WAITS);
}

// Brings an older layout to this one, one layout after the other; a new database (0) is
// made in this layout at once.
std::optional<std::string> Migrate(sqlite3* db, int version) {
    if (version == 0) {
        if (auto why = Exec(db, CREATE_SCHEMA)) {
            return why;
        }
        return Exec(db, CREATE_SITE_TABLES);
    }
    if (version <= 1) {
        if (auto why = MigrateFrom1(db)) {
            return why;
        }
    }
    if (version <= 2) {
        if (auto why = Exec(db, MIGRATE_FROM_2)) {
            return why;
        }
    }
    return MigrateFrom3(db);
}

} // namespace

std::string NewerLayoutError(int version) {
    return "written by a newer fwload (layout " + std::to_string(version) + ")";
}

std::optional<std::string> BringUpToDate(sqlite3* db) {
    const std::optional<int> version = UserVersion(db);
    if (!version) {
        return ErrorOf(db);
    }
    if (*version > SCHEMA_VERSION) {
        return NewerLayoutError(*version);
    }
    if (*version == SCHEMA_VERSION) {
        return std::nullopt;
    }
    if (auto why = Migrate(db, *version)) {
        return why;
    }
    const std::string setVersion = "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION);
    return Exec(db, setVersion.c_str());
}

} // namespace fwcli
