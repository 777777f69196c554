#include "cli/run/site_after_runs.h"

#include "cli/report/json_events.h"
#include "cli/report/say.h"
#include "cli/site/site_report.h"

namespace fwcli {
namespace {

// As long as a run's end may wait for its record to reach the site.
constexpr std::chrono::seconds GRACE{2};

// "3 runs waiting: could not connect to server: ..."
std::string WaitingLine(const SyncReport& report) {
    std::string line =
        std::to_string(report.waiting) + (report.waiting == 1 ? " run waiting" : " runs waiting");
    if (report.error) {
        line += ": " + SiteProblem(*report.error);
    }
    return line;
}

} // namespace

SiteAfterRuns::SiteAfterRuns(fwsite::SiteConfig site, std::filesystem::path history, bool json)
    : json_(json), push_(std::move(site), std::move(history),
                         [this](const SyncReport& report) { Note(report); }) {}

void SiteAfterRuns::OnResult(const RunResult&) {
    // The last push's failure first: this run's own push has only begun.
    SayFailure();
    push_.Kick();
}

void SiteAfterRuns::Finish() {
    push_.Finish(GRACE);
    SayFailure();
}

void SiteAfterRuns::Note(const SyncReport& report) {
    const std::lock_guard held(lock_);
    if (report.error) {
        failure_ = report;
    } else {
        failure_.reset(); // the site has them, or another process is pushing them
    }
}

void SiteAfterRuns::SayFailure() {
    if (said_) {
        return;
    }
    std::optional<SyncReport> failure;
    {
        const std::lock_guard held(lock_);
        failure.swap(failure_);
    }
    if (!failure) {
        return;
    }
    said_ = true;
    if (json_) {
        PrintJsonLine(SiteReportJson(*failure));
    } else {
        Say("site: " + WaitingLine(*failure));
    }
}

} // namespace fwcli
