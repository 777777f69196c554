// The history's outbox for the site: the runs the site has not yet committed, oldest first,
// and how the last pushes went (the backoff). It works on the history file through a
// connection of its own, safe beside other processes writing it; it never makes a history
// (with none, nothing waits) and never touches a record, only whether it still waits. An
// older history is first brought up to date, as the next record would bring it; a look at
// the outbox (LookAtSiteOutbox) changes nothing.
//
// One object is used by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/history/history.h"

struct sqlite3;

namespace fwcli {

// Times are UtcNow()'s texts, which compare as the times they name.
struct SiteSyncState {
    int failures = 0;                            // pushes failed since the last success
    std::optional<std::string> nextTry;          // none: at once
    std::optional<std::string> unreachableSince; // the first failure since the last success
    std::optional<std::string> lastError;        // why the last push failed
    std::optional<std::string> lastSuccess;
};

// How long to wait before the next push after `failures` failed ones in a row: none after
// none, then 30 s, doubling with each failure, at most 15 min.
std::chrono::seconds SiteBackoff(int failures);

// What waits for the site and how the pushes went, as one who only looks sees them.
struct SiteOutboxView {
    std::int64_t waiting = 0;
    SiteSyncState state;
};

// Reads the outbox as HistoryStore::Read reads the history: nothing written or brought up
// to date, no file left behind. In a history older than the site every run waits and no
// push has been tried; no history, nothing waits. nullopt and `error` set when it cannot be
// read or is of a newer layout.
std::optional<SiteOutboxView> LookAtSiteOutbox(const std::filesystem::path& history,
                                               std::string& error);

class SiteOutbox {
public:
    explicit SiteOutbox(std::filesystem::path history);
    ~SiteOutbox();
    SiteOutbox(const SiteOutbox&) = delete;
    SiteOutbox& operator=(const SiteOutbox&) = delete;

    // At most `limit` waiting runs (none when `limit` is not positive), oldest first, with
    // their files. nullopt and `error` set when the history cannot be read.
    std::optional<std::vector<HistoryRecord>> Waiting(int limit, std::string& error);
    std::optional<std::int64_t> WaitingCount(std::string& error);

    // The runs of these UUIDs wait no more: the site has committed them. All or none, in
    // one transaction; a UUID of no waiting run is passed over.
    bool MarkSynced(const std::vector<std::string>& uuids, std::string& error);

    std::optional<SiteSyncState> State(std::string& error);
    // A push failed at `now` (UtcNow()) for `why`: one failure more, the next try `backoff`
    // after `now`, unreachable since the first failure of the row.
    bool RecordFailure(const std::string& now, const std::string& why, std::chrono::seconds backoff,
                       std::string& error);
    // A push succeeded at `now`: no failure, no wait, reachable.
    bool RecordSuccess(const std::string& now, std::string& error);

    const std::filesystem::path& Path() const { return path_; }

private:
    // The history open and of this layout; false with `error` set when it cannot be, true
    // with no connection when there is no history yet.
    bool Open(std::string& error);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
};

} // namespace fwcli
