#include "cli/site/outbox_sync.h"

#include <poll.h>
#include <vector>

#include "cli/history/site_outbox.h"
#include "cli/site/site_lock.h"
#include "cli/site/site_record.h"
#include "site/site_connection.h"
#include "site/site_push.h"

namespace fwcli {
namespace {

bool StopCame(const fwsite::SiteWait& wait) {
    pollfd stop{wait.stopFd, POLLIN, 0};
    return wait.stopFd >= 0 && ::poll(&stop, 1, 0) > 0;
}

// What waits, and since when the site has been out of reach, as the history has it now.
void NoteWaiting(SiteOutbox& outbox, SyncReport& report) {
    std::string error;
    if (const auto count = outbox.WaitingCount(error)) {
        report.waiting = *count;
    } else if (!report.error) {
        report.error = error;
    }
    if (const auto state = outbox.State(error)) {
        report.unreachableSince = state->unreachableSince;
    }
}

// With no history nothing waits; asked, the site is tried all the same, to say whether it
// can be reached.
SyncReport NoHistory(const fwsite::SiteConfig& site, bool obeyBackoff,
                     const fwsite::SiteWait& wait) {
    SyncReport report;
    report.configured = true;
    if (!obeyBackoff) {
        fwsite::SiteConnection connection(site.conninfo);
        report.error = connection.Connect(wait);
        report.reachable = !report.error;
    }
    return report;
}

// Pushes batch after batch until none waits, or one fails: its error. Only the runs that
// waited when the push began are taken (those recorded meanwhile go at the next push), so
// a run the outbox cannot let go of is never taken twice.
std::optional<std::string> PushWaiting(const fwsite::SiteConfig& site, SiteOutbox& outbox,
                                       fwsite::SiteConnection& connection,
                                       const fwsite::SiteWait& wait, std::int64_t waiting,
                                       SyncReport& report) {
    std::int64_t batches = (waiting + SITE_BATCH_RUNS - 1) / SITE_BATCH_RUNS;
    for (; batches > 0; --batches) {
        std::vector<fwsite::SiteRun> runs;
        std::vector<std::string> uuids;
        {
            std::string error;
            const auto records = outbox.Waiting(SITE_BATCH_RUNS, error);
            if (!records) {
                return error;
            }
            for (const HistoryRecord& record : *records) {
                runs.push_back(SiteRunOf(record, site.bench));
                uuids.push_back(record.uuid);
            }
        }
        if (runs.empty()) {
            break;
        }
        if (auto why = fwsite::PushRuns(connection, runs, wait)) {
            return why;
        }
        // Committed on the site: only now do they wait no more. Should the history fail
        // here, they stay waiting and go again, which the site takes as already had.
        std::string error;
        if (!outbox.MarkSynced(uuids, error)) {
            return error;
        }
        report.pushed += static_cast<std::int64_t>(runs.size());
        if (runs.size() < static_cast<std::size_t>(SITE_BATCH_RUNS)) {
            break;
        }
    }
    return std::nullopt;
}

} // namespace

std::filesystem::path SiteLockPath(const std::filesystem::path& history) {
    std::filesystem::path lock = history;
    lock += ".site-lock";
    return lock;
}

SyncReport SyncOutbox(const fwsite::SiteConfig& site, const std::filesystem::path& history,
                      bool obeyBackoff, const fwsite::SiteWait& wait) {
    std::error_code missing;
    if (!std::filesystem::exists(history, missing)) {
        return NoHistory(site, obeyBackoff, wait);
    }
    SyncReport report;
    report.configured = true;
    SiteOutbox outbox(history);

    SiteLock lock(SiteLockPath(history));
    switch (obeyBackoff ? lock.TryTake() : lock.Take(wait)) {
    case SiteLock::Outcome::Taken:
        break;
    case SiteLock::Outcome::Held:
        // Another process is pushing these very runs.
        report.skipped = true;
        if (!obeyBackoff) {
            report.error = "another fwload was still pushing this history's runs to the site";
        }
        NoteWaiting(outbox, report);
        return report;
    case SiteLock::Outcome::Failed:
        report.error = lock.Error();
        NoteWaiting(outbox, report);
        return report;
    }

    std::string error;
    const std::optional<SiteSyncState> state = outbox.State(error);
    if (!state) {
        report.error = error;
        return report;
    }
    if (obeyBackoff && state->nextTry && *state->nextTry > UtcNow()) {
        report.skipped = true;
        report.error = state->lastError;
        NoteWaiting(outbox, report);
        return report;
    }
    const std::optional<std::int64_t> waiting = outbox.WaitingCount(error);
    if (!waiting) {
        report.error = error;
        return report;
    }
    if (*waiting == 0 && obeyBackoff) {
        report.reachable = !state->unreachableSince;
        report.unreachableSince = state->unreachableSince;
        return report;
    }

    fwsite::SiteConnection connection(site.conninfo);
    std::optional<std::string> failed = connection.Connect(wait);
    if (!failed) {
        failed = PushWaiting(site, outbox, connection, wait, *waiting, report);
    }
    // A push the server refused (an older schema, a right missing) leaves the connection
    // standing: the site is there, it says no.
    const bool refused = failed && connection.Connected();
    connection.Close();
    // Stopped after the site had taken a batch: the site answers, only the time ran out.
    const bool answered = !failed || (report.pushed > 0 && StopCame(wait));
    if (answered) {
        outbox.RecordSuccess(UtcNow(), error);
    } else {
        outbox.RecordFailure(UtcNow(), *failed, SiteBackoff(state->failures + 1), error);
    }
    report.reachable = answered || refused;
    report.error = failed;
    NoteWaiting(outbox, report);
    return report;
}

} // namespace fwcli
