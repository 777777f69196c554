// What the station makes of the site's answers, without a site: the status bar's words for a
// sync's event, the tile's warning for a device the site has updated with the armed files,
// and the site's runs as the history dialog takes them.
#include <QDateTime>
#include <gtest/gtest.h>

#include "station/core/history_records.h"
#include "station/core/site_lookup.h"
#include "station/core/site_report.h"

namespace stationtest {
namespace {

using station::HistoryRecord;
using station::KindDigest;

// The site tells UTC; the station says local time. Written as local times here, so that the
// cases hold in any time zone.
QDateTime Local(int year, int month, int day, int hour, int minute) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute)); // local time
}

QString Iso(const QDateTime& when) {
    return when.toUTC().toString(Qt::ISODateWithMs);
}

const QDateTime NOW = Local(2027, 1, 5, 15, 0);

TEST(StationSite, TheStatusBarSaysWhatASyncTold) {
    const struct {
        const char* name;
        QByteArray line;
        QString words;
    } cases[] = {
        {"no site configured",
         R"({"event":"site","configured":false,"reachable":false,"pushed":0,"waiting":0,)"
         R"("unreachable_since":null,"error":"no site is configured"})",
         ""},
        {"in sync",
         R"({"event":"site","configured":true,"reachable":true,"pushed":0,"waiting":0,)"
         R"("unreachable_since":null,"error":null})",
         "site: in sync"},
        {"in sync once three were pushed",
         R"({"event":"site","configured":true,"reachable":true,"pushed":3,"waiting":0,)"
         R"("unreachable_since":null,"error":null})",
         "site: in sync"},
        {"reachable, still pushing",
         R"({"event":"site","configured":true,"reachable":true,"pushed":500,"waiting":3,)"
         R"("unreachable_since":null,"error":null})",
         "site: 3 runs waiting"},
        {"one run waiting",
         R"({"event":"site","configured":true,"reachable":true,"pushed":0,"waiting":1,)"
         R"("unreachable_since":null,"error":null})",
         "site: 1 run waiting"},
        {"unreachable since today",
         R"({"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":3,)"
         R"("unreachable_since":")" +
             Iso(Local(2027, 1, 5, 10, 42)).toUtf8() + R"(","error":"could not connect"})",
         "site: 3 runs waiting, unreachable since 10:42"},
        {"unreachable since another day",
         R"({"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":3,)"
         R"("unreachable_since":")" +
             Iso(Local(2027, 1, 2, 10, 42)).toUtf8() + R"(","error":"could not connect"})",
         "site: 3 runs waiting, unreachable since 2 Jan 10:42"},
        {"unreachable since last year",
         R"({"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":2,)"
         R"("unreachable_since":")" +
             Iso(Local(2026, 12, 30, 8, 5)).toUtf8() + R"(","error":"could not connect"})",
         "site: 2 runs waiting, unreachable since 30 Dec 2026 08:05"},
        {"nothing waiting, unreachable",
         R"({"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":0,)"
         R"("unreachable_since":")" +
             Iso(Local(2027, 1, 5, 10, 42)).toUtf8() + R"(","error":"could not connect"})",
         "site: no runs waiting, unreachable since 10:42"},
        {"unreachable, not known since when",
         R"({"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":3,)"
         R"("unreachable_since":null,"error":"could not connect"})",
         "site: 3 runs waiting, unreachable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<station::SiteReport> report = station::SiteReportOfLine(c.line);
        ASSERT_TRUE(report.has_value());
        EXPECT_EQ(station::SiteStateInWords(*report, NOW).toStdString(), c.words.toStdString());
    }
    EXPECT_FALSE(station::SiteReportOfLine(R"({"event":"history","uuid":"x"})"));
    EXPECT_FALSE(station::SiteReportOfLine("not json"));
}

const QString FIRMWARE_SHA(64, u'a');
const QString VOICE_SHA(64, u'b');
const QString OTHER_SHA(64, u'c');

HistoryRecord SiteRun(const char* outcome, const QDateTime& ended) {
    HistoryRecord run;
    run.uuid = QStringLiteral("7f1c2a52-3d4e-4f60-8a9b-0c1d2e3f4a5b");
    run.bench = QStringLiteral("bench-3");
    run.serial = QStringLiteral("0042A1");
    run.outcome = QString::fromLatin1(outcome);
    run.started = Iso(ended.addSecs(-60));
    run.ended = Iso(ended);
    run.files = {
        {QStringLiteral("firmware"), QStringLiteral("/b/PX41DN.EFM"), 61464, FIRMWARE_SHA, 61464},
        {QStringLiteral("voice"), QStringLiteral("/b/English.VOI"), 8192, VOICE_SHA, 8192}};
    return run;
}

TEST(StationSite, ADeviceTheSiteUpdatedWithTheArmedFilesIsWarnedOf) {
    const HistoryRecord run = SiteRun("updated", Local(2027, 1, 2, 10, 42));
    const QString warning = QStringLiteral("updated at bench-3 on 2 Jan with these files");
    const struct {
        const char* name;
        QList<KindDigest> armed;
        QString warning;
    } cases[] = {
        {"the same firmware", {{"firmware", FIRMWARE_SHA}}, warning},
        {"the same firmware and voice",
         {{"firmware", FIRMWARE_SHA}, {"voice", VOICE_SHA}},
         warning},
        {"the digest in capitals", {{"firmware", FIRMWARE_SHA.toUpper()}}, warning},
        {"another firmware", {{"firmware", OTHER_SHA}}, ""},
        {"the same firmware, another voice",
         {{"firmware", FIRMWARE_SHA}, {"voice", OTHER_SHA}},
         ""},
        {"a kind the run did not send", {{"firmware", FIRMWARE_SHA}, {"database", OTHER_SHA}}, ""},
        {"the firmware's bytes as another kind", {{"database", FIRMWARE_SHA}}, ""},
        {"nothing armed", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(station::SiteWarning(run, c.armed, NOW).toStdString(), c.warning.toStdString());
    }
    EXPECT_EQ(station::SiteWarning(SiteRun("updated", Local(2026, 12, 30, 9, 0)),
                                   {{"firmware", FIRMWARE_SHA}}, NOW),
              "updated at bench-3 on 30 Dec 2026 with these files");
}

TEST(StationSite, TheNewestSuccessIsTheOneThatCounts) {
    const HistoryRecord failedLast = SiteRun("failed", Local(2027, 1, 4, 9, 0));
    const HistoryRecord updated = SiteRun("updated", Local(2027, 1, 3, 9, 0));
    const HistoryRecord updatedBefore = SiteRun("updated", Local(2027, 1, 1, 9, 0));
    const std::optional<HistoryRecord> newest =
        station::NewestSuccess({failedLast, updatedBefore, updated});
    ASSERT_TRUE(newest.has_value());
    EXPECT_EQ(newest->ended, updated.ended);
    EXPECT_FALSE(station::NewestSuccess({failedLast}));
    EXPECT_FALSE(station::NewestSuccess({}));
}

TEST(StationSite, ASiteRunNamesItsBenchOperatorAndSerial) {
    const QByteArray line =
        R"({"event":"history","id":12,"uuid":"7f1c2a52-3d4e-4f60-8a9b-0c1d2e3f4a5b",)"
        R"("bench":"bench-3","operator":"ana","started":"2027-01-02T10:41:00.000Z",)"
        R"("ended":"2027-01-02T10:42:00.000Z","port":"/dev/ttyACM0","model":"PX41DN",)"
        R"("serial":"0042A1","files":[{"kind":"firmware","path":"/b/PX41DN.EFM","size":61464,)"
        R"("sha256":")" +
        FIRMWARE_SHA.toUtf8() +
        R"(","bytes_sent":61464,"set":null}],"outcome":"updated","status":0,"reason":"",)"
        R"("sent_by":"bench3"})";
    const std::optional<HistoryRecord> run =
        station::HistoryRecordOfLine(line, station::HistorySource::Site);
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->id, 0) << "another bench's row number";
    EXPECT_EQ(run->uuid, "7f1c2a52-3d4e-4f60-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(run->bench, "bench-3");
    EXPECT_EQ(run->operatorName, "ana");
    EXPECT_EQ(run->sentBy, "bench3");
    EXPECT_EQ(run->serial, "0042A1");
    EXPECT_EQ(run->outcome, "updated");
    ASSERT_EQ(run->files.size(), 1);
    EXPECT_EQ(run->files.front().sha256, FIRMWARE_SHA);
    EXPECT_EQ(station::HistoryRecordOfLine(line, station::HistorySource::Bench)->id, 12);
    // The site's own event is no run.
    EXPECT_FALSE(station::HistoryRecordOfLine(
        R"({"event":"site","configured":true,"reachable":false,"error":"x"})",
        station::HistorySource::Site));
}

TEST(StationSite, ASiteExportNamesEachRunsUuidBenchAndOperator) {
    HistoryRecord run = SiteRun("updated", Local(2027, 1, 2, 10, 42));
    run.operatorName = QStringLiteral("=ana");
    const QByteArray csv = station::HistoryCsv({run}, station::HistorySource::Site);
    EXPECT_TRUE(csv.startsWith("uuid,started,ended,port,model,usb_vendor,usb_product,serial,"
                               "outcome,status,reason,files,set,bench,operator\r\n"))
        << csv.toStdString();
    EXPECT_TRUE(csv.contains("\r\n7f1c2a52-3d4e-4f60-8a9b-0c1d2e3f4a5b,")) << csv.toStdString();
    // An operator's name is guarded as every cell is.
    EXPECT_TRUE(csv.endsWith(",bench-3,'=ana\r\n")) << csv.toStdString();
}

} // namespace
} // namespace stationtest
