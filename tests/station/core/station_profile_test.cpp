// The profile kept between sessions, and the history as the station exports it.
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "station/core/device_run.h"
#include "station/core/files_check.h"
#include "station/core/history_records.h"
#include "station/core/profile.h"
#include "station/core/profile_store.h"
#include "station_fixture.h"

namespace station {
// A set as a failure shows it.
void PrintTo(const HistorySet& set, std::ostream* out) {
    *out << set.name.toStdString() << " " << set.version.toStdString() << " (key "
         << set.keyId.toStdString() << ")";
}
} // namespace station

namespace {

using station::Kind;
using station::Profile;

void WriteFile(const QString& file, const QByteArray& bytes) {
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(out.write(bytes), bytes.size());
}

std::string FileBytes(const QString& file) {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll().toStdString() : std::string();
}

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

// What a text editor may leave when the operator touches the file: CRLF line ends, blanks at
// the ends of lines or between fields, blank lines, no last line feed, a byte order mark.
TEST(StationProfile, WhatATextEditorLeavesIsRead) {
    const QByteArray written[] = {
        "fwload-station profile 1\r\nfirmware ticked /bench/fw%201.EFM\r\nvoice unticked "
        "/bench/v.VOC\r\n",
        "fwload-station profile 1 \nfirmware ticked /bench/fw%201.EFM  \nvoice unticked "
        "/bench/v.VOC\t\n",
        "fwload-station profile 1\nfirmware ticked /bench/fw%201.EFM\nvoice unticked /bench/v.VOC",
        "fwload-station profile 1\r\n\r\nfirmware ticked /bench/fw%201.EFM \r\n \t\r\nvoice "
        "unticked /bench/v.VOC \r\n",
        "\xEF\xBB\xBF"
        "fwload-station profile 1\r\nfirmware  ticked\t/bench/fw%201.EFM\r\nvoice unticked "
        "/bench/v.VOC",
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/station.conf";
    for (const QByteArray& bytes : written) {
        SCOPED_TRACE(bytes.toPercentEncoding().toStdString());
        WriteFile(file, bytes);
        QString error;
        const auto loaded = station::LoadProfile(file, &error);
        ASSERT_TRUE(loaded.has_value()) << error.toStdString();
        EXPECT_TRUE((*loaded)[Kind::Firmware].ticked);
        EXPECT_EQ((*loaded)[Kind::Firmware].path, QByteArray("/bench/fw 1.EFM"));
        EXPECT_FALSE((*loaded)[Kind::Voice].ticked);
        EXPECT_EQ((*loaded)[Kind::Voice].path, QByteArray("/bench/v.VOC"));
        EXPECT_FALSE((*loaded)[Kind::Database].ticked);
    }
}

// A path with a NUL byte would show one file and hand fwload another (its argument ends at
// the NUL): it is refused when read and when saved.
TEST(StationProfile, APathHoldingANulByteIsRefused) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/station.conf";
    WriteFile(file, "fwload-station profile 1\nvoice unticked /bench/v.VOC\n"
                    "firmware ticked /bench/fw.EFM%00.txt\n");
    QString error;
    EXPECT_FALSE(station::LoadProfile(file, &error).has_value());
    EXPECT_TRUE(error.contains(file + ": line 3: the firmware path holds a NUL byte"))
        << error.toStdString();

    Profile profile;
    profile[Kind::Radar] = {false, QByteArray("/bench/radar.RDR\0.txt", 22)};
    const QString saved = dir.path() + "/saved.conf";
    error.clear();
    EXPECT_FALSE(station::SaveProfile(profile, saved, &error));
    EXPECT_TRUE(error.contains("the radar path holds a NUL byte")) << error.toStdString();
    EXPECT_FALSE(QFile::exists(saved));
}

// The operator's paths are in a profile the station cannot read: it is never written over.
// Changes go beside it, the next session goes on from there, and when that file cannot be
// read either, nothing is written at all.
TEST(StationProfileStore, AProfileThatCannotBeReadIsKeptAndChangesGoBesideIt) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/station.conf";
    const QString beside = file + ".new";
    const QByteArray unreadable = "fwload-station profile 1\nfirmware tickd /bench/fw.EFM\n";
    WriteFile(file, unreadable);
    QString error;

    station::ProfileStore first;
    Profile profile = first.Open(file);
    EXPECT_FALSE(profile.AnyTicked());
    EXPECT_EQ(first.SavedTo().toStdString(), beside.toStdString());
    EXPECT_EQ(first.Note().toStdString(),
              ("The profile could not be read (" + file +
               ": line 2 is not understood); it was kept as it is, and changes are saved to " +
               beside + ".")
                  .toStdString());
    profile[Kind::Voice] = {true, "/bench/v.VOC"};
    ASSERT_TRUE(first.Save(profile, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(file), unreadable.toStdString());
    ASSERT_TRUE(station::LoadProfile(beside, &error).has_value()) << error.toStdString();
    EXPECT_TRUE((*station::LoadProfile(beside, &error))[Kind::Voice].ticked);

    station::ProfileStore next;
    profile = next.Open(file);
    EXPECT_TRUE(profile[Kind::Voice].ticked) << "the last session's changes are lost";
    EXPECT_EQ(next.SavedTo().toStdString(), beside.toStdString());
    EXPECT_TRUE(next.Note().contains("it was kept as it is") &&
                next.Note().contains("the profile saved beside it in " + beside + " is used"))
        << next.Note().toStdString();
    profile[Kind::Database] = {true, "/bench/Europe.DB"};
    ASSERT_TRUE(next.Save(profile, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(file), unreadable.toStdString());
    EXPECT_TRUE((*station::LoadProfile(beside, &error))[Kind::Database].ticked);

    const QByteArray alsoUnreadable = "fwload-station profile 1\nvoice ticked /a.VOC /b.VOC\n";
    WriteFile(beside, alsoUnreadable);
    station::ProfileStore last;
    EXPECT_FALSE(last.Open(file).AnyTicked());
    EXPECT_EQ(last.SavedTo().toStdString(), "");
    EXPECT_TRUE(last.Note().contains(beside + ": line 2 is not understood") &&
                last.Note().contains("changes are not saved"))
        << last.Note().toStdString();
    EXPECT_TRUE(last.Save(profile, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(file), unreadable.toStdString());
    EXPECT_EQ(FileBytes(beside), alsoUnreadable.toStdString());
}

// A profile that is read is saved where it was, and nothing is made beside it.
TEST(StationProfileStore, AProfileThatIsReadIsSavedInPlace) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/fwload/station.conf";
    for (int session = 0; session < 2; ++session) { // none yet, then the one saved
        station::ProfileStore store;
        Profile profile = store.Open(file);
        EXPECT_EQ(store.Note().toStdString(), "");
        EXPECT_EQ(store.SavedTo().toStdString(), file.toStdString());
        EXPECT_EQ(profile[Kind::Radar].ticked, session == 1);
        profile[Kind::Radar] = {true, "/bench/radar.RDR"};
        QString error;
        ASSERT_TRUE(store.Save(profile, &error)) << error.toStdString();
        EXPECT_TRUE((*station::LoadProfile(file, &error))[Kind::Radar].ticked);
        EXPECT_FALSE(QFile::exists(file + ".new"));
    }
}

// The set a profile names is a line of its own: its path comes back byte for byte through
// the store, goes when the set is cleared, and like a kind's path holds no NUL byte.
TEST(StationProfileStore, TheSetItNamesSurvivesASaveAndALoad) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + "/fwload/station.conf";
    Profile profile;
    profile[Kind::Firmware] = {true, "/sets/a b/fw.EFM"};
    profile[Kind::Voice] = {false, ""};
    profile.set = QByteArray("/sets/a b/caf\xE9\n%41 set.json"); // not UTF-8, a line feed
    profile.slotNames.insert("usb:1.4", "Left hub");
    QString error;
    {
        station::ProfileStore store;
        store.Open(file);
        ASSERT_TRUE(store.Save(profile, &error)) << error.toStdString();
    }
    EXPECT_NE(FileBytes(file).find("\nset /sets/a%20b/caf%E9%0A%2541%20set.json\n"),
              std::string::npos)
        << FileBytes(file);
    station::ProfileStore next;
    Profile loaded = next.Open(file);
    EXPECT_EQ(next.Note().toStdString(), "");
    EXPECT_EQ(loaded.set, profile.set);
    EXPECT_TRUE(loaded[Kind::Firmware].ticked);
    EXPECT_EQ(loaded[Kind::Firmware].path, profile[Kind::Firmware].path);
    EXPECT_EQ(loaded.slotNames.value("usb:1.4"), "Left hub");

    loaded.set.clear();
    ASSERT_TRUE(next.Save(loaded, &error)) << error.toStdString();
    EXPECT_EQ(FileBytes(file).find("\nset "), std::string::npos) << FileBytes(file);
    EXPECT_TRUE(station::LoadProfile(file, &error)->set.isEmpty());

    WriteFile(file, "fwload-station profile 1\nfirmware ticked /sets/fw.EFM\n"
                    "set /sets/a.json%00.txt\n");
    EXPECT_FALSE(station::LoadProfile(file, &error).has_value());
    EXPECT_TRUE(error.contains(file + ": line 3: the set's path holds a NUL byte"))
        << error.toStdString();
    profile.set = QByteArray("/sets/a.json\0.txt", 17);
    error.clear();
    EXPECT_FALSE(station::SaveProfile(profile, dir.path() + "/other.conf", &error));
    EXPECT_TRUE(error.contains("the set's path holds a NUL byte")) << error.toStdString();
}

// A child is given the set in place of the files, and told of the bench's policy.
TEST(StationProfile, ChildrenAreGivenTheSetOrTheFilesAndThePolicy) {
    Profile byHand;
    byHand[Kind::Firmware] = {true, "/bench/fw.EFM"};
    byHand[Kind::Voice] = {false, "/bench/v.VOC"};
    byHand[Kind::Database] = {true, "/bench/E.DB"};
    Profile fromSet = byHand;
    fromSet.set = "/sets/update.json";
    using Arguments = QList<QByteArray>;
    const Arguments start{"--json", "--port", "/dev/ttyACM0", "--wait", "30"};
    const struct {
        const char* name;
        const Profile& profile;
        bool requireSigned;
        Arguments files;
    } cases[] = {
        {"by hand", byHand, false, {"--firmware", "/bench/fw.EFM", "--database", "/bench/E.DB"}},
        {"by hand, signed sets required",
         byHand,
         true,
         {"--firmware", "/bench/fw.EFM", "--database", "/bench/E.DB", "--require-signed"}},
        {"a set", fromSet, false, {"--set", "/sets/update.json"}},
        {"a set, signed sets required",
         fromSet,
         true,
         {"--set", "/sets/update.json", "--require-signed"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(station::FilesArguments(c.profile, c.requireSigned), c.files);
        EXPECT_EQ(station::ChildArguments("/dev/ttyACM0", c.profile, 60000, c.requireSigned),
                  start + c.files);
    }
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
                               "outcome,status,reason,files,set\r\n"));
    EXPECT_TRUE(csv.endsWith("\r\n"));
    EXPECT_TRUE(csv.contains("\r\n7,2026-12-16T09:50:39.846Z,,/dev/ttyACM0,PX41DN,,,\"SN,1\","
                             "failed,1,\"Download Fail!!! (the \"\"device\"\"\r\nwent away)\","
                             "\"firmware: /bench/a,b.EFM (61464 bytes), 100 sent\",\r\n"))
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

// Each file's set as `fwload --history --json` names it, read through the reader from a
// stand-in that prints these runs: an object is the set, null or no set at all (a history
// recorded before sets) is none, and anything else is none as well.
TEST(StationHistory, EachFileReadsTheSetItCameFrom) {
    using station::HistorySet;
    const HistorySet update{"PX41DN-update", "2.4.1", "4E5C3A1B2D6F7089"};
    const HistorySet voices{"PX41DN-voices", "1.0", "9A8B7C6D5E4F3"};
    const QByteArray updateJson =
        R"("set":{"name":"PX41DN-update","version":"2.4.1","key_id":"4E5C3A1B2D6F7089"})";
    const QByteArray voicesJson =
        R"("set":{"name":"PX41DN-voices","version":"1.0","key_id":"9A8B7C6D5E4F3"})";
    const struct {
        const char* what;
        QList<QByteArray> files; // each file's set member, or nothing
        QList<std::optional<HistorySet>> sets;
    } cases[] = {
        {"a file of a set", {updateJson}, {update}},
        {"a file of no set", {R"("set":null)"}, {std::nullopt}},
        {"a history recorded before sets", {""}, {std::nullopt}},
        {"files of two sets", {updateJson, voicesJson}, {update, voices}},
        {"a file of no set beside one of a set",
         {R"("set":null)", updateJson},
         {std::nullopt, update}},
        {"a set that is no object", {R"("set":"PX41DN-update 2.4.1")"}, {std::nullopt}},
    };
    QByteArray lines;
    for (qsizetype id = 0; id < std::ssize(cases); ++id) {
        QByteArrayList files;
        for (const QByteArray& set : cases[id].files) {
            files << R"({"kind":"firmware","path":"/bench/PX41DN.EFM","size":61464,)"
                     R"("sha256":null,"bytes_sent":61464)" +
                         (set.isEmpty() ? QByteArray() : "," + set) + "}";
        }
        lines += R"({"event":"history","port":"/dev/ttyACM0","id":)" + QByteArray::number(id) +
                 R"(,"started":"2026-12-16T09:50:07.000Z","ended":"2026-12-16T09:51:07.000Z",)"
                 R"("model":"PX41DN","usb_vendor":null,"usb_product":null,"usb_serial":null,)"
                 R"("files":[)" +
                 files.join(',') + R"(],"outcome":"updated","status":0})" + "\n";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    WriteFile(dir.filePath("history.jsonl"), lines);
    const QString fwload = dir.filePath("fwload");
    WriteFile(fwload,
              "#!/bin/sh\nexec cat '" + QFile::encodeName(dir.filePath("history.jsonl")) + "'\n");
    ASSERT_TRUE(QFile::setPermissions(fwload, QFile::ReadOwner | QFile::ExeOwner));

    station::HistoryReader reader(fwload, 60000);
    std::optional<QList<station::HistoryRecord>> records;
    QObject::connect(&reader, &station::HistoryReader::loaded,
                     [&](const QList<station::HistoryRecord>& read, const QString& why) {
                         EXPECT_TRUE(why.isEmpty()) << why.toStdString();
                         records = read;
                     });
    reader.Load(100);
    ASSERT_TRUE(stationtest::WaitUntil([&] { return records.has_value(); }));
    ASSERT_EQ(records->size(), std::ssize(cases));
    for (const station::HistoryRecord& record : *records) {
        const auto& c = cases[record.id];
        SCOPED_TRACE(c.what);
        QList<std::optional<HistorySet>> sets;
        for (const station::HistoryFile& file : record.files) {
            sets << file.set;
        }
        EXPECT_EQ(sets, c.sets);
    }
}

} // namespace

namespace stationtest {
namespace {

// The files' check before arming gives fwload each path whole: a path that a NUL byte would
// cut short (here to a good file) is refused, not checked as the shorter one.
TEST_F(StationTest, TheFilesCheckRefusesAPathHoldingANulByte) {
    const QByteArray good =
        QByteArray::fromStdString(FirmwareFile("fw.EFM", Bytes(1000, 0x11)).string());
    const struct {
        QByteArray path;
        bool ok;
        const char* said;
    } cases[] = {
        {good, true, ""},
        {good + QByteArray("\0.txt", 5), false, "the firmware path holds a NUL byte"},
    };
    station::FilesCheck check(QStringLiteral(FWLOAD_PATH), 60000);
    std::optional<std::pair<bool, QStringList>> answer;
    QObject::connect(&check, &station::FilesCheck::checked,
                     [&](bool ok, const QStringList& problems) { answer.emplace(ok, problems); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toPercentEncoding().toStdString());
        answer.reset();
        station::Profile profile;
        profile[station::Kind::Firmware] = {true, c.path};
        check.Run(profile);
        ASSERT_TRUE(WaitUntil([&] { return answer.has_value(); }));
        const QString problems = answer->second.join("; ");
        EXPECT_EQ(answer->first, c.ok) << problems.toStdString();
        EXPECT_TRUE(problems.contains(QString::fromLatin1(c.said))) << problems.toStdString();
    }
}

} // namespace
} // namespace stationtest
