#include "station/core/site_lookup.h"

#include <QFile>
#include <memory>

#include "station/core/child_process.h"
#include "station/core/local_when.h"
#include "station/core/one_shot_child.h"

namespace station {
namespace {

constexpr auto UPDATED = "updated";

bool SentFile(const HistoryRecord& run, const KindDigest& file) {
    for (const HistoryFile& sent : run.files) {
        if (sent.kind == file.kind && sent.sha256.compare(file.sha256, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<HistoryRecord> NewestSuccess(const QList<HistoryRecord>& runs) {
    std::optional<HistoryRecord> newest;
    QDateTime newestEnd;
    for (const HistoryRecord& run : runs) {
        if (run.outcome != QLatin1String(UPDATED)) {
            continue;
        }
        // Newest first as the site gives them; their ends decide all the same.
        const QDateTime ended = TimeOfIso(run.ended);
        if (!newest || (ended.isValid() && (!newestEnd.isValid() || ended > newestEnd))) {
            newest = run;
            newestEnd = ended;
        }
    }
    return newest;
}

QString SiteWarning(const HistoryRecord& success, const QList<KindDigest>& armed,
                    const QDateTime& now) {
    if (armed.isEmpty()) {
        return {};
    }
    for (const KindDigest& file : armed) {
        if (!SentFile(success, file)) {
            return {};
        }
    }
    const QDateTime ended = TimeOfIso(success.ended);
    QString words = QStringLiteral("updated");
    if (!success.bench.isEmpty()) {
        words += QStringLiteral(" at ") + success.bench;
    }
    if (ended.isValid()) {
        words += QStringLiteral(" on ") + LocalDateInWords(ended, now);
    }
    return words + QStringLiteral(" with these files");
}

ChildProcess* LookUpSiteSuccess(QObject* owner, const QString& fwloadProgram, const QString& serial,
                                int deadlineMs,
                                std::function<void(const std::optional<HistoryRecord>&)> onAnswer) {
    auto runs = std::make_shared<QList<HistoryRecord>>();
    return RunOneShot(
        owner,
        {QStringLiteral("fwload --history --site --serial"),
         QFile::encodeName(fwloadProgram),
         {"--history", "--site", "--serial", serial.toUtf8(), "--json"},
         deadlineMs},
        [runs, serial](const QByteArray& line) {
            std::optional<HistoryRecord> run = HistoryRecordOfLine(line, HistorySource::Site);
            // Only that device's: whatever the site's filter lets through.
            if (run && run->serial == serial) {
                runs->append(std::move(*run));
            }
        },
        [runs, onAnswer = std::move(onAnswer)](const OneShotEnd& end) {
            if (end.why.isEmpty()) {
                onAnswer(NewestSuccess(*runs));
            }
        });
}

} // namespace station
