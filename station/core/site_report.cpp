#include "station/core/site_report.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "station/core/local_when.h"

namespace station {

std::optional<SiteReport> SiteReportOfLine(const QByteArray& line) {
    const QJsonObject event = QJsonDocument::fromJson(line).object();
    if (event.value(QLatin1String("event")).toString() != QLatin1String("site")) {
        return std::nullopt;
    }
    SiteReport report;
    report.configured = event.value(QLatin1String("configured")).toBool();
    report.reachable = event.value(QLatin1String("reachable")).toBool();
    report.pushed = event.value(QLatin1String("pushed")).toInteger();
    report.waiting = event.value(QLatin1String("waiting")).toInteger();
    report.unreachableSince = event.value(QLatin1String("unreachable_since")).toString();
    report.error = event.value(QLatin1String("error")).toString();
    return report;
}

QString SiteStateInWords(const SiteReport& report, const QDateTime& now) {
    if (!report.configured) {
        return {};
    }
    if (report.reachable && report.waiting <= 0) {
        return QStringLiteral("site: in sync");
    }
    QString words = report.waiting <= 0 ? QStringLiteral("site: no runs waiting")
                    : report.waiting == 1
                        ? QStringLiteral("site: 1 run waiting")
                        : QStringLiteral("site: %1 runs waiting").arg(report.waiting);
    if (!report.reachable) {
        words += QStringLiteral(", unreachable");
        if (const QDateTime since = TimeOfIso(report.unreachableSince); since.isValid()) {
            words += QStringLiteral(" since ") + LocalTimeInWords(since, now);
        }
    }
    return words;
}

} // namespace station
