/*
 * Keeps track of which runs the site still lacks and how the pushes to it went, in the site_outbox
 * table and the single row of site_state in the history's SQLite file. SiteOutbox's methods that
 * need the database go through Open, which connects on first need and brings an older layout up to
 * date; they then treat a null db_ as an empty history. Changes run inside Written, so each takes
 * effect whole or not at all. LookAtSiteOutbox takes a separate reading path that also copes with
 * older layouts.
 */
#include "cli/history/site_outbox.h"

#include <algorithm>
#include <memory>
#include <sqlite3.h>

#include "cli/history/history_layout.h"
#include "cli/history/history_reading.h"
#include "cli/history/history_rows.h"
#include "cli/history/history_sqlite.h"

namespace fwcli {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds FIRST_BACKOFF{30};
constexpr std::chrono::seconds LONGEST_BACKOFF{15 * 60};

// Runs `body` in a transaction that takes the write lock at once, so that the busy
// time-out applies to it; all of it or, on an error, none.
template <typename Body> std::optional<std::string> Written(sqlite3* db, Body body) {
    // When this fails no transaction was begun, so there is nothing to roll back.
    if (auto why = Exec(db, "BEGIN IMMEDIATE")) {
        return why;
    }
    std::optional<std::string> why = body();
    if (!why) {
        why = Exec(db, "COMMIT");
    }
    // A failed COMMIT comes here too: it can leave the transaction open, and the next BEGIN on
    // this connection would then fail. The result of ROLLBACK is dropped so that the caller gets
    // the first error.
    if (why) {
        Exec(db, "ROLLBACK");
    }
    return why;
}

// Steps a statement that returns no rows; the error, if any.
std::optional<std::string> Done(sqlite3* db, Statement& statement) {
    if (sqlite3_step(statement.get()) != SQLITE_DONE) {
        return ErrorOf(db);
    }
    return std::nullopt;
}

// How many runs wait: in a history older than the site, every run.
std::optional<std::int64_t> CountWaiting(sqlite3* db, int layout) {
    Statement count(db,
                    layout < 4 ? "SELECT count(*) FROM runs" : "SELECT count(*) FROM site_outbox");
    if (!count.ok() || sqlite3_step(count.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return sqlite3_column_int64(count.get(), 0);
}

// None recorded yet is no failure, no wait.
std::optional<SiteSyncState> ReadState(sqlite3* db) {
    SiteSyncState state;
    Statement query(db, "SELECT failures, next_try, unreachable_since, last_error, last_success"
                        " FROM site_state WHERE id = 1");
    // A query that could not be prepared is given an error step, so it takes the same way out as
    // one that fails while running.
    const int step = query.ok() ? sqlite3_step(query.get()) : SQLITE_ERROR;
    if (step == SQLITE_ROW) {
        state.failures = sqlite3_column_int(query.get(), 0);
        state.nextTry = query.MaybeText(1);
        state.unreachableSince = query.MaybeText(2);
        state.lastError = query.MaybeText(3);
        state.lastSuccess = query.MaybeText(4);
    } else if (step != SQLITE_DONE) {
        return std::nullopt;
    }
    return state;
}

} // namespace

// Failures 1 to 5 give 30, 60, 120, 240 and 480 s; the sixth doubles to 960, which is cut to 900.
// The loop stops once the limit is reached, so a very large count can't overflow the duration.
std::chrono::seconds SiteBackoff(int failures) {
    if (failures <= 0) {
        return std::chrono::seconds(0);
    }
    std::chrono::seconds backoff = FIRST_BACKOFF;
    for (int i = 1; i < failures && backoff < LONGEST_BACKOFF; ++i) {
        backoff *= 2;
    }
    return std::min(backoff, LONGEST_BACKOFF);
}

// Opens nothing yet; a missing or unreadable history shows only at the first call that needs it.
SiteOutbox::SiteOutbox(fs::path history) : path_(std::move(history)) {}

// Closing a null connection does nothing, so an object that never opened the history needs no
// check here.
SiteOutbox::~SiteOutbox() {
    sqlite3_close(db_);
}

bool SiteOutbox::Open(std::string& error) {
    if (db_ != nullptr) {
        return true;
    }
    std::error_code why;
    // exists() gives false both for a missing file and for a failed check; only the second leaves
    // an error in why.
    if (!fs::exists(path_, why)) {
        if (!why) {
            return true;
        }
        error = path_.string() + ": " + why.message();
        return false;
    }
    sqlite3* opened = nullptr;
    // Without the CREATE flag, a file that vanished after the check above is an error and not a
    // new, empty database.
    const int status = sqlite3_open_v2(path_.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite can hand back a connection even when opening fails, and it still has to be closed.
    // The pointer sees to that on every early return.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(opened, sqlite3_close);
    const auto fail = [&](const std::string& what) {
        error = path_.string() + ": " + what;
        return false;
    };
    if (status != SQLITE_OK) {
        return fail(ErrorOf(db.get()));
    }
    sqlite3_busy_timeout(db.get(), HISTORY_BUSY_TIMEOUT_MS);
    const std::optional<int> version = UserVersion(db.get());
    if (!version) {
        return fail(ErrorOf(db.get()));
    }
    if (*version == 0) {
        return true; // nothing recorded yet, and nothing made here
    }
    // Stands before the switch to WAL and the upgrade, which both change the file, so a history of
    // a newer layout is refused unaltered.
    if (*version > HISTORY_SCHEMA_VERSION) {
        return fail(NewerLayoutError(*version));
    }
    // SQLite can't switch to WAL inside a transaction, so this comes before the upgrade's.
    if (auto failed = SwitchToWal(db.get())) {
        return fail(*failed);
    }
    if (*version < HISTORY_SCHEMA_VERSION) {
        if (auto failed = Written(db.get(), [&] { return BringUpToDate(db.get()); })) {
            return fail(*failed);
        }
    }
    // Only a connection that passed every step is kept. After a failure db_ stays null, and the
    // next call tries again from the start.
    db_ = db.release();
    return true;
}

std::optional<std::vector<HistoryRecord>> SiteOutbox::Waiting(int limit, std::string& error) {
    std::vector<HistoryRecord> records;
    // Answered before Open, so asking for no runs neither touches nor upgrades the history.
    if (limit <= 0) {
        return records;
    }
    if (!Open(error)) {
        return std::nullopt;
    }
    if (db_ == nullptr) {
        return records;
    }
    // The query's one read transaction holds the runs and their files as they were at its
    // start, whatever is written meanwhile.
    if (auto why = ReadRecords(db_, HISTORY_SCHEMA_VERSION, RunSelection::WaitingOldestFirst, limit,
                               std::nullopt, records)) {
        error = path_.string() + ": " + *why;
        return std::nullopt;
    }
    return records;
}

std::optional<std::int64_t> SiteOutbox::WaitingCount(std::string& error) {
    if (!Open(error)) {
        return std::nullopt;
    }
    if (db_ == nullptr) {
        return 0;
    }
    // Open has already brought the file to this layout, so the count is of site_outbox and not of
    // all runs.
    const std::optional<std::int64_t> waiting = CountWaiting(db_, HISTORY_SCHEMA_VERSION);
    if (!waiting) {
        error = path_.string() + ": " + ErrorOf(db_);
    }
    return waiting;
}

bool SiteOutbox::MarkSynced(const std::vector<std::string>& uuids, std::string& error) {
    if (uuids.empty()) {
        return true;
    }
    if (!Open(error)) {
        return false;
    }
    if (db_ == nullptr) {
        return true;
    }
    // The return type is spelled out because the body returns both an error text and nullopt, from
    // which it could not be deduced.
    const auto why = Written(db_, [&]() -> std::optional<std::string> {
        // Deletes only the outbox rows; the runs themselves stay. A UUID that matches nothing
        // deletes no row, and the statement still ends as done.
        Statement synced(db_, "DELETE FROM site_outbox"
                              " WHERE run_id IN (SELECT id FROM runs WHERE uuid = ?1)");
        if (!synced.ok()) {
            return ErrorOf(db_);
        }
        for (const std::string& uuid : uuids) {
            // The one statement serves all the UUIDs. SQLite refuses a new binding on a statement
            // that has been stepped and not reset; on the first pass the reset changes nothing.
            sqlite3_reset(synced.get());
            synced.Bind(1, uuid);
            if (auto failed = Done(db_, synced)) {
                return failed;
            }
        }
        return std::nullopt;
    });
    if (why) {
        error = path_.string() + ": " + *why;
        return false;
    }
    return true;
}

std::optional<SiteSyncState> SiteOutbox::State(std::string& error) {
    if (!Open(error)) {
        return std::nullopt;
    }
    if (db_ == nullptr) {
        return SiteSyncState{};
    }
    const std::optional<SiteSyncState> state = ReadState(db_);
    if (!state) {
        error = path_.string() + ": " + ErrorOf(db_);
    }
    return state;
}

bool SiteOutbox::RecordFailure(const std::string& now, const std::string& why,
                               std::chrono::seconds backoff, std::string& error) {
    if (!Open(error)) {
        return false;
    }
    if (db_ == nullptr) {
        return true; // nothing waits, and no history is made to say so
    }
    const auto failed = Written(db_, [&]() -> std::optional<std::string> {
        // SQLite does the time arithmetic, so the result has one fixed form that sorts as text:
        // T10:00:45.000Z with "+30 seconds" gives T10:01:15.000Z.
        Statement later(db_, "SELECT strftime('%Y-%m-%dT%H:%M:%fZ', ?1, ?2)");
        if (!later.ok()) {
            return ErrorOf(db_);
        }
        later.Bind(1, now);
        later.Bind(2, "+" + std::to_string(backoff.count()) + " seconds");
        if (sqlite3_step(later.get()) != SQLITE_ROW) {
            return ErrorOf(db_);
        }
        const std::optional<std::string> nextTry = later.MaybeText(0);
        // strftime gives NULL for a text it can't read as a time. Returning an error here rolls
        // back, so the failure is not counted.
        if (!nextTry) {
            return "not a time: " + now;
        }
        // In the update, bare names are the stored row and excluded is the new one. Failures at
        // 10:00 and 10:01 leave a count of 2 and unreachable_since at 10:00, as coalesce keeps the
        // earlier time. last_success is left alone.
        Statement failure(db_, "INSERT INTO site_state"
                               " (id, failures, next_try, unreachable_since, last_error)"
                               " VALUES (1, 1, ?1, ?2, ?3) ON CONFLICT (id) DO UPDATE SET"
                               " failures = failures + 1, next_try = excluded.next_try,"
                               " unreachable_since = coalesce(unreachable_since,"
                               " excluded.unreachable_since),"
                               " last_error = excluded.last_error");
        if (!failure.ok()) {
            return ErrorOf(db_);
        }
        failure.Bind(1, nextTry);
        failure.Bind(2, now);
        failure.Bind(3, why);
        return Done(db_, failure);
    });
    if (failed) {
        error = path_.string() + ": " + *failed;
        return false;
    }
    return true;
}

bool SiteOutbox::RecordSuccess(const std::string& now, std::string& error) {
    if (!Open(error)) {
        return false;
    }
    if (db_ == nullptr) {
        return true;
    }
    const auto failed = Written(db_, [&]() -> std::optional<std::string> {
        // Clearing unreachable_since matters for the next failure, whose coalesce would otherwise
        // keep the time of an outage that is over. This takes no run off the outbox; MarkSynced
        // does that.
        Statement success(db_, "INSERT INTO site_state (id, failures, last_success)"
                               " VALUES (1, 0, ?1) ON CONFLICT (id) DO UPDATE SET"
                               " failures = 0, next_try = NULL, unreachable_since = NULL,"
                               " last_error = NULL, last_success = excluded.last_success");
        if (!success.ok()) {
            return ErrorOf(db_);
        }
        success.Bind(1, now);
        return Done(db_, success);
    });
    if (failed) {
        error = path_.string() + ": " + *failed;
        return false;
    }
    return true;
}

std::optional<SiteOutboxView> LookAtSiteOutbox(const fs::path& history, std::string& error) {
    SiteOutboxView view;
    std::error_code why;
    if (!fs::exists(history, why)) {
        if (why) {
            error = history.string() + ": " + why.message();
            return std::nullopt;
        }
        return view;
    }
    const std::optional<HistoryForReading> opened = OpenHistoryForReading(history, error);
    if (!opened) {
        return std::nullopt;
    }
    // Layout 0 has no tables to ask, so the answer is the empty view, as for a missing file.
    if (opened->layout == 0) {
        return view;
    }
    sqlite3* db = opened->db.get();
    // One read transaction: the count and the state as they were together.
    if (auto failed = Exec(db, "BEGIN")) {
        error = history.string() + ": " + *failed;
        return std::nullopt;
    }
    const std::optional<std::int64_t> waiting = CountWaiting(db, opened->layout);
    if (!waiting) {
        error = history.string() + ": " + ErrorOf(db);
        return std::nullopt;
    }
    view.waiting = *waiting;
    // Before the site no push was ever tried.
    if (opened->layout >= 4) {
        const std::optional<SiteSyncState> state = ReadState(db);
        if (!state) {
            error = history.string() + ": " + ErrorOf(db);
            return std::nullopt;
        }
        view.state = *state;
    }
    // Nothing was written and the values are already copied into the view, so the result of this
    // COMMIT can be ignored.
    Exec(db, "COMMIT");
    return view;
}

} // namespace fwcli
