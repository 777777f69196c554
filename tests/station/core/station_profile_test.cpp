// The profile kept between sessions, and the history as the station exports it.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "station/core/history_records.h"
#include "station/core/profile.h"

namespace {

using station::Kind;
using station::Profile;

TEST(StationProfile, PathsOfAnyBytesComeBackExactly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/made/on/save/station.conf";
    Profile profile;
    profile[Kind::Firmware] = {true, QByteArray("/bench/fw-\xE9\xFF.EFM")}; // not UTF-8
    profile[Kind::Voice] = {false, QByteArray("/bench/two\nlines %41 ticked.VOC")};
    profile[Kind::Database] = {true, QByteArray("/bench/caf\xC3\xA9 Europe.DB")};
    QString error;
    ASSERT_TRUE(station::SaveProfile(profile, file, &error)) << error.toStdString();
    const auto loaded = station::LoadProfile(file, &error);
    ASSERT_TRUE(loaded.has_value()) << error.toStdString();
    for (int index = 0; index < station::KIND_COUNT; ++index) {
        EXPECT_EQ(loaded->entries[index].ticked, profile.entries[index].ticked) << index;
        EXPECT_EQ(loaded->entries[index].path, profile.entries[index].path) << index;
    }
    // Saved again over it: whole, and nothing left beside it.
    profile[Kind::Voice].ticked = true;
    ASSERT_TRUE(station::SaveProfile(profile, file, &error));
    EXPECT_TRUE(station::LoadProfile(file, &error)->entries[1].ticked);
    EXPECT_EQ(QDir(dir.path() + "/made/on/save").entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(StationProfile, AMissingFileIsEmptyAndAStrangeOneSaysWhy) {
    QTemporaryDir dir;
    QString error;
    const auto empty = station::LoadProfile(dir.path() + "/none.conf", &error);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->AnyTicked());
    QFile strange(dir.path() + "/strange.conf");
    ASSERT_TRUE(strange.open(QIODevice::WriteOnly));
    strange.write("[General]\nfirmware=/x.EFM\n");
    strange.close();
    EXPECT_FALSE(station::LoadProfile(strange.fileName(), &error).has_value());
    EXPECT_TRUE(error.contains("strange.conf")) << error.toStdString();
}

TEST(StationHistory, CsvQuotesWhatNeedsIt) {
    station::HistoryRecord record;
    record.id = 7;
    record.started = "2026-12-16T09:50:39.846Z";
    record.port = "/dev/ttyACM0";
    record.model = "PX41DN";
    record.serial = "SN,1";
    record.outcome = "failed";
    record.status = 1;
    record.reason = "Download Fail!!! (the \"device\"\r\nwent away)";
    record.files.append({"firmware", "/bench/a,b.EFM", 61464, "", 100});
    const QByteArray csv = station::HistoryCsv({record});
    EXPECT_TRUE(csv.startsWith("id,started,ended,port,model,usb_vendor,usb_product,serial,"
                               "outcome,status,reason,files\r\n"));
    EXPECT_TRUE(csv.endsWith("\r\n"));
    EXPECT_TRUE(csv.contains("\r\n7,2026-12-16T09:50:39.846Z,,/dev/ttyACM0,PX41DN,,,\"SN,1\","
                             "failed,1,\"Download Fail!!! (the \"\"device\"\"\r\nwent away)\","
                             "\"firmware: /bench/a,b.EFM (61464 bytes), 100 sent\"\r\n"))
        << csv.toStdString();
}

TEST(StationHistory, FilterBySerialModelAndOutcome) {
    station::HistoryRecord record;
    record.serial = "0042A3";
    record.model = "PX41DN";
    record.outcome = "updated";
    const struct {
        station::HistoryFilter filter;
        bool matches;
    } cases[] = {
        {{}, true},
        {{"42a", "", ""}, true},
        {{"", "px41", "updated"}, true},
        {{"", "", "failed"}, false},
        {{"", "", "update"}, false},
        {{"0043", "", ""}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(station::Matches(record, c.filter), c.matches)
            << c.filter.serial.toStdString() << "/" << c.filter.model.toStdString() << "/"
            << c.filter.outcome.toStdString();
    }
}

} // namespace
