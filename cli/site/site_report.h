// How a push to the site went, as the shell tells it: one line for a person, or the site
// event of --json, which the station reads.
#pragma once

#include <ctime>
#include <string>

#include "cli/report/json_writer.h"
#include "cli/site/outbox_sync.h"

namespace fwcli {

// "site: 3 runs pushed, in sync", "site: in sync", "site: 3 runs waiting, unreachable since
// 10:42 (could not connect to server: ...)": the time in local time, the reason on one line.
// `now` tells whether that time is today's (else the day is named too).
std::string SiteReportLine(const SyncReport& report, std::time_t now);

// {"event":"site","port":null,"configured":...,"reachable":...,"pushed":...,"waiting":...,
//  "unreachable_since":ISO 8601 UTC|null,"error":...|null}
JsonObject SiteReportJson(const SyncReport& report);

// Why the site failed, as a person reads it: on one line, without the server's severity
// ("ERROR: ") and without the statement it quotes after its message ("LINE 2: ...").
std::string SiteProblem(const std::string& error);

} // namespace fwcli
