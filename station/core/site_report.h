// What `fwload --site-sync --json` tells of the site (its one "site" event): whether one is
// configured and could be reached, the runs it pushed and those still waiting, since when it
// could not be reached; and that in the words of the station's status bar.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

namespace station {

struct SiteReport {
    bool configured = false;
    bool reachable = false;
    qint64 pushed = 0;
    qint64 waiting = 0;       // runs left waiting after the sync
    QString unreachableSince; // ISO 8601, UTC; empty when reachable
    QString error;            // why runs are left waiting; empty when none are
};

// The site event of a line; none for any other line.
std::optional<SiteReport> SiteReportOfLine(const QByteArray& line);

// "site: in sync", "site: 3 runs waiting" (the site answers; they are still being pushed),
// "site: 3 runs waiting, unreachable since 10:42" (local time, with the day when it is not
// today), "site: no runs waiting, unreachable since 10:42"; empty when no site is
// configured.
QString SiteStateInWords(const SiteReport& report, const QDateTime& now);

} // namespace station
