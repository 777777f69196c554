// Pushing the runs that wait in a history's outbox to the site: under the history's site
// lock (one process pushes a history at a time), after the backoff when asked to obey it,
// oldest first in batches of 500, each batch one transaction on the site. A run is marked
// synced only once the site has committed its batch; a batch that fails leaves it and
// every run after it waiting, and what went wrong is kept in the history's site state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "site/site_config.h"
#include "site/site_wait.h"

namespace fwcli {

inline constexpr int SITE_BATCH_RUNS = 500;

struct SyncReport {
    bool configured = false;
    bool reachable = false;
    std::int64_t pushed = 0;
    std::int64_t waiting = 0;                    // left waiting after this sync
    std::optional<std::string> unreachableSince; // ISO 8601 UTC, from site_state
    std::optional<std::string> error;            // why the runs are left waiting
    bool skipped = false; // the backoff's time not yet come, or another process pushing
};

// `history`: the history's file. `obeyBackoff`: the background push, which skips when the
// backoff's next try is still ahead and when another process holds the lock; without it
// (--site-sync) the lock is waited for until the wait's deadline. Whatever happens, no run
// is lost and none is marked synced that the site has not committed.
SyncReport SyncOutbox(const fwsite::SiteConfig& site, const std::filesystem::path& history,
                      bool obeyBackoff, const fwsite::SiteWait& wait);

// The lock's file beside the history: "<history>.site-lock".
std::filesystem::path SiteLockPath(const std::filesystem::path& history);

} // namespace fwcli
