#include "cli/history/history.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include "cli/history/history_privacy.h"
#include "cli/report/say.h"
#include "text/utf.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

// 2: text columns hold valid UTF-8 only; a file's path that is not UTF-8 is kept exactly
// in path_bytes, its path column showing it with U+FFFD. 3: the signed set each file was
// vouched for by, in set_name, set_version and set_key_id (NULL: none).
constexpr int SCHEMA_VERSION = HISTORY_SCHEMA_VERSION;
// Long enough for another process's insert of one record, short enough that a database
// held locked by something else delays the end of a run only a little.
constexpr int BUSY_TIMEOUT_MS = 3000;

constexpr const char* CREATE_SCHEMA =
    "CREATE TABLE IF NOT EXISTS runs ("
    " id INTEGER PRIMARY KEY,"
    " started TEXT NOT NULL, ended TEXT NOT NULL,"
    " port TEXT NOT NULL, model TEXT NOT NULL,"
    " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
    " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, failure TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS files ("
    " run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
    " bytes_sent INTEGER NOT NULL, path_bytes BLOB,"
    " set_name TEXT, set_version TEXT, set_key_id TEXT);"
    "CREATE INDEX IF NOT EXISTS files_of_run ON files(run_id);";

// Layout 1 kept paths, and texts naming them, as the bytes they were.
constexpr const char* MIGRATE_FROM_1 = "ALTER TABLE files ADD COLUMN path_bytes BLOB";
// Layout 2 knew no signed sets: its files were vouched for by none.
constexpr const char* MIGRATE_FROM_2 = "ALTER TABLE files ADD COLUMN set_name TEXT;"
                                       "ALTER TABLE files ADD COLUMN set_version TEXT;"
                                       "ALTER TABLE files ADD COLUMN set_key_id TEXT";
struct TextColumn {
    const char* table;
    const char* column;
};
constexpr TextColumn TEXTS_FROM_OUTSIDE[] = {
    {"runs", "port"},        {"runs", "model"},      {"runs", "usb_vendor"},
    {"runs", "usb_product"}, {"runs", "usb_serial"}, {"runs", "failure"},
};

// A prepared statement that is finalised however the function leaves.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    // SQLite takes text as UTF-8 and other programs read it so: bytes that are not
    // become U+FFFD.
    void Bind(int at, const std::string& text) {
        const std::string valid = win32::ValidUtf8(text);
        sqlite3_bind_text(statement_, at, valid.c_str(), static_cast<int>(valid.size()),
                          SQLITE_TRANSIENT);
    }
    // Nothing when the bytes are valid UTF-8.
    void BindBytesUnlessUtf8(int at, const std::string& bytes) {
        if (win32::IsValidUtf8(bytes)) {
            sqlite3_bind_null(statement_, at);
        } else {
            sqlite3_bind_blob(statement_, at, bytes.data(), static_cast<int>(bytes.size()),
                              SQLITE_TRANSIENT);
        }
    }
    void Bind(int at, const std::optional<std::string>& text) {
        if (text) {
            Bind(at, *text);
        } else {
            sqlite3_bind_null(statement_, at);
        }
    }
    void Bind(int at, std::int64_t number) { sqlite3_bind_int64(statement_, at, number); }
    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(statement_, column);
        return text != nullptr
                   ? std::string(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                   : "";
    }
    // A path: its exact bytes from `bytesColumn`, else the text of `textColumn`.
    std::string Path(int textColumn, int bytesColumn) const {
        if (sqlite3_column_type(statement_, bytesColumn) != SQLITE_BLOB) {
            return Text(textColumn);
        }
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, bytesColumn));
        return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(
                                                         statement_, bytesColumn)))
                                : "";
    }
    std::optional<std::string> MaybeText(int column) const {
        if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        return Text(column);
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ErrorOf(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// Runs a fixed statement (no values from outside); the error, if any.
std::optional<std::string> Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return std::nullopt;
    }
    std::string error = message != nullptr ? message : ErrorOf(db);
    sqlite3_free(message);
    return error;
}

// Turning a new database to WAL needs it alone. Processes making it at the same moment
// can each hold it shared while waiting for the other; SQLite then fails one of them at
// once instead of calling the busy handler, so the switch is tried again until the
// busy time-out.
std::optional<std::string> SwitchToWal(sqlite3* db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(BUSY_TIMEOUT_MS);
    for (;;) {
        auto why = Exec(db, "PRAGMA journal_mode=WAL");
        if (!why || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return why;
        }
        sqlite3_sleep(5);
    }
}

std::optional<int> UserVersion(sqlite3* db) {
    Statement query(db, "PRAGMA user_version");
    if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return sqlite3_column_int(query.get(), 0);
}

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

// Brings an older layout to this one, one layout after the other; a new database (0) is
// made in this layout at once.
std::optional<std::string> Migrate(sqlite3* db, int version) {
    if (version == 0) {
        return Exec(db, CREATE_SCHEMA);
    }
    if (version == 1) {
        if (auto why = MigrateFrom1(db)) {
            return why;
        }
    }
    return Exec(db, MIGRATE_FROM_2);
}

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

int KindOfName(const std::string& name) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (name == KindOption(static_cast<Kind>(kind))) {
            return kind;
        }
    }
    return FIRMWARE;
}

} // namespace

fs::path DefaultHistoryPath() {
    fs::path state;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && xdg[0] == '/') {
        state = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            const passwd* user = ::getpwuid(::getuid());
            home = user != nullptr ? user->pw_dir : "/";
        }
        state = fs::path(home) / ".local" / "state";
    }
    return state / "fwload" / "history.db";
}

std::string UtcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    // Room for any int the fields could hold, so that no output is cut.
    char text[96];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

HistoryStore::HistoryStore(fs::path path) : path_(std::move(path)) {}

HistoryStore::~HistoryStore() {
    sqlite3_close(db_);
}

std::optional<std::string> HistoryStore::OpenForWriting() {
    if (db_ != nullptr) {
        return std::nullopt;
    }
    if (auto why = MakePrivateFolders(path_.parent_path())) {
        return why;
    }
    WarnIfNotPrivate(MakeHistoryPrivate(path_, true), "; the update is not affected");
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::string why = ErrorOf(db_);
        sqlite3_close(db_);
        db_ = nullptr;
        return why;
    }
    sqlite3_busy_timeout(db_, BUSY_TIMEOUT_MS);
    // Writers of other processes then wait for each other instead of failing, and
    // readers never block them.
    if (auto why = SwitchToWal(db_)) {
        sqlite3_close(db_);
        db_ = nullptr;
        return why;
    }
    return std::nullopt;
}

std::optional<std::string> HistoryStore::Insert(const HistoryRecord& record) {
    if (auto why = OpenForWriting()) {
        return why;
    }
    // IMMEDIATE: the write lock is taken at once, so that the busy time-out applies
    // to it rather than to an upgrade that could not wait.
    if (auto why = Exec(db_, "BEGIN IMMEDIATE")) {
        return why;
    }
    auto fail = [this](std::string why) {
        Exec(db_, "ROLLBACK");
        return std::optional<std::string>(std::move(why));
    };
    const std::optional<int> version = UserVersion(db_);
    if (!version) {
        return fail(ErrorOf(db_));
    }
    if (*version > SCHEMA_VERSION) {
        return fail("written by a newer fwload (layout " + std::to_string(*version) + ")");
    }
    if (*version < SCHEMA_VERSION) {
        if (auto why = Migrate(db_, *version)) {
            return fail(*why);
        }
        const std::string setVersion = "PRAGMA user_version=" + std::to_string(SCHEMA_VERSION);
        if (auto why = Exec(db_, setVersion.c_str())) {
            return fail(*why);
        }
    }
    Statement run(db_, "INSERT INTO runs (started, ended, port, model, usb_vendor, usb_product,"
                       " usb_serial, outcome, exit_status, failure)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!run.ok()) {
        return fail(ErrorOf(db_));
    }
    run.Bind(1, record.started);
    run.Bind(2, record.ended);
    run.Bind(3, record.port);
    run.Bind(4, record.model);
    run.Bind(5, record.usbVendor);
    run.Bind(6, record.usbProduct);
    run.Bind(7, record.usbSerial);
    run.Bind(8, record.outcome);
    run.Bind(9, std::int64_t{record.status});
    run.Bind(10, record.reason);
    if (sqlite3_step(run.get()) != SQLITE_DONE) {
        return fail(ErrorOf(db_));
    }
    const std::int64_t runId = sqlite3_last_insert_rowid(db_);
    Statement file(db_, "INSERT INTO files (run_id, kind, path, size, sha256, bytes_sent,"
                        " path_bytes, set_name, set_version, set_key_id)"
                        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
    if (!file.ok()) {
        return fail(ErrorOf(db_));
    }
    for (const HistoryFile& f : record.files) {
        sqlite3_reset(file.get());
        file.Bind(1, runId);
        file.Bind(2, std::string(KindOption(f.kind)));
        file.Bind(3, f.path);
        if (f.size) {
            file.Bind(4, static_cast<std::int64_t>(*f.size));
        } else {
            sqlite3_bind_null(file.get(), 4);
        }
        file.Bind(5, f.sha256);
        file.Bind(6, static_cast<std::int64_t>(f.bytesSent));
        file.BindBytesUnlessUtf8(7, f.path);
        file.Bind(8, f.set ? std::optional<std::string>(f.set->name) : std::nullopt);
        file.Bind(9, f.set ? std::optional<std::string>(f.set->version) : std::nullopt);
        file.Bind(10, f.set ? std::optional<std::string>(f.set->keyId) : std::nullopt);
        if (sqlite3_step(file.get()) != SQLITE_DONE) {
            return fail(ErrorOf(db_));
        }
    }
    if (auto why = Exec(db_, "COMMIT")) {
        return fail(*why);
    }
    return std::nullopt;
}

bool HistoryStore::Append(const HistoryRecord& record) {
    const std::optional<std::string> why = Insert(record);
    if (!why) {
        return true;
    }
    if (!warned_) {
        warned_ = true;
        Say("the history in " + path_.string() + " was not written (" + *why +
            "); the update is not affected");
    }
    return false;
}

void HistoryStore::WarnIfNotPrivate(const std::optional<std::string>& why, const char* outcome) {
    // Never a reason to stop or change an update: said once, then the history goes on.
    if (why && !privacyWarned_) {
        privacyWarned_ = true;
        Say("the history in " + path_.string() + " cannot be made private (" + *why + ")" +
            outcome);
    }
}

std::optional<std::vector<HistoryRecord>> HistoryStore::Read(int limit, std::string& error) {
    std::vector<HistoryRecord> records;
    std::error_code missing;
    if (!fs::exists(path_, missing)) {
        return records;
    }
    WarnIfNotPrivate(MakeHistoryPrivate(path_, false), "");
    const ReadOpening opening = OpeningForRead(path_);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(opening.name.c_str(), &db, opening.flags, nullptr) != SQLITE_OK) {
        error = path_.string() + ": " + ErrorOf(db);
        sqlite3_close(db);
        return std::nullopt;
    }
    const std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owned(db, sqlite3_close);
    sqlite3_busy_timeout(db, BUSY_TIMEOUT_MS);
    if (opening.queryOnly) {
        if (auto why = Exec(db, "PRAGMA query_only=ON")) {
            error = path_.string() + ": " + *why;
            return std::nullopt;
        }
    }
    const std::optional<int> version = UserVersion(db);
    if (!version) {
        error = path_.string() + ": " + ErrorOf(db);
        return std::nullopt;
    }
    if (*version == 0) {
        return records;
    }
    if (*version > SCHEMA_VERSION) {
        error = path_.string() + ": written by a newer fwload (layout " + std::to_string(*version) +
                ")";
        return std::nullopt;
    }
    Statement runs(db, "SELECT id, started, ended, port, model, usb_vendor, usb_product,"
                       " usb_serial, outcome, exit_status, failure FROM runs"
                       " ORDER BY id DESC LIMIT ?1");
    // Layout 1 has no path_bytes: its paths are the bytes they were. Before layout 3 no
    // file had a set.
    Statement files(db, *version == 1   ? "SELECT kind, path, size, sha256, bytes_sent, NULL,"
                                          " NULL, NULL, NULL"
                                          " FROM files WHERE run_id = ?1 ORDER BY rowid"
                        : *version == 2 ? "SELECT kind, path, size, sha256, bytes_sent, path_bytes,"
                                          " NULL, NULL, NULL"
                                          " FROM files WHERE run_id = ?1 ORDER BY rowid"
                                        : "SELECT kind, path, size, sha256, bytes_sent, path_bytes,"
                                          " set_name, set_version, set_key_id"
                                          " FROM files WHERE run_id = ?1 ORDER BY rowid");
    if (!runs.ok() || !files.ok()) {
        error = path_.string() + ": " + ErrorOf(db);
        return std::nullopt;
    }
    runs.Bind(1, std::int64_t{limit > 0 ? limit : -1});
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(runs.get())) == SQLITE_ROW) {
        HistoryRecord r;
        r.id = sqlite3_column_int64(runs.get(), 0);
        r.started = runs.Text(1);
        r.ended = runs.Text(2);
        r.port = runs.Text(3);
        r.model = runs.Text(4);
        r.usbVendor = runs.MaybeText(5);
        r.usbProduct = runs.MaybeText(6);
        r.usbSerial = runs.MaybeText(7);
        r.outcome = runs.Text(8);
        r.status = sqlite3_column_int(runs.get(), 9);
        r.reason = runs.Text(10);
        sqlite3_reset(files.get());
        files.Bind(1, r.id);
        while (sqlite3_step(files.get()) == SQLITE_ROW) {
            HistoryFile f;
            f.kind = static_cast<Kind>(KindOfName(files.Text(0)));
            f.path = files.Path(1, 5);
            if (sqlite3_column_type(files.get(), 2) != SQLITE_NULL) {
                f.size = static_cast<std::uint64_t>(sqlite3_column_int64(files.get(), 2));
            }
            f.sha256 = files.MaybeText(3);
            f.bytesSent = static_cast<std::uint64_t>(sqlite3_column_int64(files.get(), 4));
            if (sqlite3_column_type(files.get(), 6) != SQLITE_NULL) {
                f.set = HistorySet{files.Text(6), files.Text(7), files.Text(8)};
            }
            r.files.push_back(std::move(f));
        }
        records.push_back(std::move(r));
    }
    if (step != SQLITE_DONE) {
        error = path_.string() + ": " + ErrorOf(db);
        return std::nullopt;
    }
    return records;
}

} // namespace fwcli
