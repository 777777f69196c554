// --site-sync's line for a person: runs counted in words, the time the site went away in
// local time (today's as HH:MM, an earlier day's with its date), the reason on one line
// without the server's severity or the statement it quotes.
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

#include "cli/site/site_report.h"

namespace {

using fwcli::SyncReport;

// 2027-01-02T12:00:00Z and a day later.
constexpr std::time_t NOON = 1798891200;
constexpr std::time_t NEXT_DAY = NOON + 24 * 3600;

SyncReport Report(std::int64_t pushed, std::int64_t waiting, bool reachable) {
    SyncReport report;
    report.configured = true;
    report.pushed = pushed;
    report.waiting = waiting;
    report.reachable = reachable;
    return report;
}

SyncReport Away(std::int64_t pushed, std::int64_t waiting, const char* error) {
    SyncReport report = Report(pushed, waiting, false);
    report.unreachableSince = "2027-01-02T10:42:31.250Z";
    report.error = error;
    return report;
}

SyncReport Skipped() {
    SyncReport report = Report(0, 2, false);
    report.skipped = true;
    report.error = "another fwload was still pushing this history's runs to the site";
    return report;
}

SyncReport NoneWaitingAway() {
    SyncReport report = Report(0, 0, false);
    report.error = "could not connect";
    return report;
}

struct LineCase {
    const char* what;
    const char* zone;
    SyncReport report;
    std::time_t now;
    std::string line;
};

const char* const CONNECT_FAILED =
    "connection to server on socket \"/run/pg/.s.PGSQL.5432\" failed: No such file or "
    "directory\n\tIs the server running locally and accepting connections on that socket?\n";

const LineCase LINE_CASES[] = {
    LineCase{"pushed, none left", "UTC", Report(3, 0, true), NOON, "site: 3 runs pushed, in sync"},
    LineCase{"one pushed", "UTC", Report(1, 0, true), NOON, "site: 1 run pushed, in sync"},
    LineCase{"nothing waited", "UTC", Report(0, 0, true), NOON, "site: in sync"},
    LineCase{"away today, the reason's lines joined", "UTC", Away(0, 3, CONNECT_FAILED), NOON,
             "site: 3 runs waiting, unreachable since 10:42 (connection to server on socket "
             "\"/run/pg/.s.PGSQL.5432\" failed: No such file or directory Is the server "
             "running locally and accepting connections on that socket?)"},
    LineCase{"away in local time", "CET-1", Away(0, 1, "could not connect"), NOON,
             "site: 1 run waiting, unreachable since 11:42 (could not connect)"},
    LineCase{"away since an earlier day", "UTC", Away(0, 2, "could not connect"), NEXT_DAY,
             "site: 2 runs waiting, unreachable since 2 Jan 10:42 (could not connect)"},
    LineCase{"lost after a batch", "UTC",
             Away(500, 2500, "server closed the connection unexpectedly"), NOON,
             "site: 500 runs pushed, 2500 runs waiting, unreachable since 10:42 (server "
             "closed the connection unexpectedly)"},
    LineCase{"the server's severity and statement left out", "UTC",
             Away(0, 1,
                  "ERROR:  permission denied for table runs\nLINE 3:     INSERT INTO runs "
                  "(uuid, bench\n                        ^\n"),
             NOON,
             "site: 1 run waiting, unreachable since 10:42 (permission denied for "
             "table runs)"},
    LineCase{"another fwload pushing", "UTC", Skipped(), NOON,
             "site: 2 runs waiting (another fwload was still pushing this history's runs to "
             "the site)"},
    LineCase{"none waiting, but the site away", "UTC", NoneWaitingAway(), NOON,
             "site: none waiting, unreachable (could not connect)"}};

// The local time of the line follows TZ: each case sets its own, and the test's is put back.
TEST(SiteReportLine, SaysHowThePushWent) {
    const char* saved = std::getenv("TZ");
    const std::optional<std::string> zone =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;
    for (const LineCase& c : LINE_CASES) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        EXPECT_EQ(fwcli::SiteReportLine(c.report, c.now), c.line) << c.what;
    }
    if (zone) {
        ::setenv("TZ", zone->c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(SiteProblem, KeepsTheMessageAndItsContextOnly) {
    EXPECT_EQ(fwcli::SiteProblem("the site's schema version 2 (signed sets) could not be made: "
                                 "ERROR: must be owner of table runs"),
              "the site's schema version 2 (signed sets) could not be made: must be owner of "
              "table runs");
    EXPECT_EQ(fwcli::SiteProblem("connection to server failed: FATAL:  password authentication "
                                 "failed for user \"bench3\""),
              "connection to server failed: password authentication failed for user \"bench3\"");
    // A LINE that is no quoted statement stays.
    EXPECT_EQ(fwcli::SiteProblem("ERROR: bench \"LINE 4\" unknown"), "bench \"LINE 4\" unknown");
}

} // namespace
