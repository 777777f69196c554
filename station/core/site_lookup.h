// What the site already knows of a device just plugged in: its newest successful run, asked
// of `fwload --history --site --serial S --json` by its USB serial number; and the tile's
// warning when that run sent the very files the station is armed with. A site that does not
// answer in time tells nothing, and no run ever waits for it.
#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "station/core/history_records.h"
#include "station/core/profile_digest.h"

namespace station {

class ChildProcess;

// Asks the site for the serial's runs; onAnswer is called once with the newest that
// updated the device (none when the site holds none), and not at all when the site could
// not be asked, did not answer within deadlineMs, or the child was deleted first (which
// gives the question up). Returns the child, which deletes itself once ended.
ChildProcess* LookUpSiteSuccess(QObject* owner, const QString& fwloadProgram, const QString& serial,
                                int deadlineMs,
                                std::function<void(const std::optional<HistoryRecord>&)> onAnswer);

// Of the runs the site gave for a serial, newest first, the newest that updated it.
std::optional<HistoryRecord> NewestSuccess(const QList<HistoryRecord>& runs);

// "updated at bench-3 on 2 Jan with these files" (the run's bench, the local day its run
// ended) when the run sent every one of the armed files: each kind with the same SHA-256;
// empty otherwise, and when no file is armed.
QString SiteWarning(const HistoryRecord& success, const QList<KindDigest>& armed,
                    const QDateTime& now);

} // namespace station
