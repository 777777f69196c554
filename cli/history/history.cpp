#include "cli/history/history.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include "cli/history/history_layout.h"
#include "cli/history/history_privacy.h"
#include "cli/history/history_reading.h"
#include "cli/history/history_rows.h"
#include "cli/history/history_sqlite.h"
#include "cli/history/run_identity.h"
#include "cli/report/say.h"

namespace fwcli {
namespace {
namespace fs = std::filesystem;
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
    return Read(limit, std::nullopt, error);
}

std::optional<std::vector<HistoryRecord>>
HistoryStore::Read(int limit, const std::optional<std::string>& usbSerial, std::string& error) {
    std::vector<HistoryRecord> records;
    std::error_code missing;
    if (!fs::exists(path_, missing)) {
        return records;
    }
    WarnIfNotPrivate(MakeHistoryPrivate(path_, false), "");
    const std::optional<HistoryForReading> history = OpenHistoryForReading(path_, error);
    if (!history) {
        return std::nullopt;
    }
    if (history->layout == 0) {
        return records;
    }
    if (auto why = ReadRecords(history->db.get(), history->layout, RunSelection::NewestFirst,
                               limit > 0 ? limit : -1, usbSerial, records)) {
        error = path_.string() + ": " + *why;
        return std::nullopt;
    }
    return records;
}

} // namespace fwcli
