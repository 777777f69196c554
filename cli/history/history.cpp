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

#include "cli/history/history_layout.h"
#include "cli/history/history_privacy.h"
#include "cli/history/history_rows.h"
#include "cli/history/history_sqlite.h"
#include "cli/history/run_identity.h"
#include "cli/report/say.h"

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
    sqlite3_busy_timeout(db_, HISTORY_BUSY_TIMEOUT_MS);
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
    if (auto why = BringUpToDate(db_)) {
        return fail(*why);
    }
    Statement run(db_, "INSERT INTO runs (started, ended, port, model, usb_vendor, usb_product,"
                       " usb_serial, outcome, exit_status, failure, uuid, bench, operator)"
                       " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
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
    run.Bind(11, record.uuid.empty() ? NewRunUuid() : record.uuid);
    run.BindUnlessEmpty(12, record.bench);
    run.BindUnlessEmpty(13, record.operatorName);
    if (sqlite3_step(run.get()) != SQLITE_DONE) {
        return fail(ErrorOf(db_));
    }
    const std::int64_t runId = sqlite3_last_insert_rowid(db_);
    Statement waits(db_, "INSERT INTO site_outbox (run_id) VALUES (?1)");
    if (!waits.ok()) {
        return fail(ErrorOf(db_));
    }
    waits.Bind(1, runId);
    if (sqlite3_step(waits.get()) != SQLITE_DONE) {
        return fail(ErrorOf(db_));
    }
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
            file.BindNull(4);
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
    sqlite3_busy_timeout(db, HISTORY_BUSY_TIMEOUT_MS);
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
    if (*version > HISTORY_SCHEMA_VERSION) {
        error = path_.string() + ": " + NewerLayoutError(*version);
        return std::nullopt;
    }
    if (auto why =
            ReadRecords(db, *version, RunSelection::NewestFirst, limit > 0 ? limit : -1, records)) {
        error = path_.string() + ": " + *why;
        return std::nullopt;
    }
    return records;
}

} // namespace fwcli
