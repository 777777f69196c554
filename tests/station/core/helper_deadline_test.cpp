// The station's short-lived fwload children (the files' check before arming, the history
// read) end within their deadline: a fwload that hangs never keeps Arm or the history
// waiting for ever. However one ends, it is told once, in one wording.
#include <QFile>
#include <fstream>
#include <sys/stat.h>

#include "station/core/files_check.h"
#include "station/core/history_records.h"
#include "station/core/one_shot_child.h"
#include "station_fixture.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;

class HelperDeadlineTest : public StationTest {
protected:
    // A stand-in for fwload that prints nothing and never ends.
    QString HangingFwload() {
        const fs::path script = folder() / "hanging-fwload";
        std::ofstream(script) << "#!/bin/sh\nexec sleep 600\n";
        ::chmod(script.c_str(), 0755);
        return QFile::decodeName(script.c_str());
    }
};

TEST_F(HelperDeadlineTest, AFilesCheckThatHangsIsStoppedAndSaysSo) {
    const fs::path firmware = FirmwareFile("fw.EFM", Bytes(1000, 0x11));
    station::FilesCheck check(HangingFwload(), 1000);
    std::optional<std::pair<bool, QStringList>> answer;
    QObject::connect(&check, &station::FilesCheck::checked,
                     [&](bool ok, const QStringList& problems) { answer.emplace(ok, problems); });
    station::Profile profile;
    profile[station::Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    check.Run(profile);
    ASSERT_TRUE(WaitUntil([&] { return answer.has_value(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(answer->first);
    EXPECT_TRUE(answer->second.join(" ").contains("did not end within 1 s"))
        << answer->second.join(" ").toStdString();
}

TEST_F(HelperDeadlineTest, AHistoryReadThatHangsIsStoppedAndSaysSo) {
    station::HistoryReader reader(HangingFwload(), 1000);
    std::optional<QString> error;
    QObject::connect(
        &reader, &station::HistoryReader::loaded,
        [&](const QList<station::HistoryRecord>&, const QString& why) { error = why; });
    reader.Load(10);
    ASSERT_TRUE(WaitUntil([&] { return error.has_value(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(error->contains("did not end within 1 s")) << error->toStdString();
}

struct EndCase {
    const char* name;
    QList<QByteArray> arguments; // of /bin/sh
    QList<QByteArray> lines;     // its standard output
    const char* why;
    bool stopped;
    int exitStatus; // -1: it did not exit
};

TEST_F(HelperDeadlineTest, HowAChildEndedIsToldOnceInOneWording) {
    const EndCase cases[] = {
        {"exits 0", {"-c", "echo one; echo two"}, {"one", "two"}, "", false, 0},
        {"exits 3 saying why",
         {"-c", "echo half; echo 'no history here' >&2; exit 3"},
         {"half"},
         "probe exited with status 3: no history here",
         false,
         3},
        {"ended by a signal",
         {"-c", "kill -9 $$"},
         {},
         "probe ended by signal 9 (Killed)",
         false,
         -1},
        {"hangs",
         {"-c", "exec sleep 600"},
         {},
         "probe did not end within 1 s and was stopped",
         true,
         -1},
        {"cannot be started",
         {"-c", QByteArray("tr\0ue", 5)},
         {},
         "cannot start /bin/sh: an argument holds a NUL byte",
         false,
         -1},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        QList<QByteArray> lines;
        int ends = 0;
        station::OneShotEnd told;
        station::RunOneShot(
            &owner, {QStringLiteral("probe"), "/bin/sh", c.arguments, 1000},
            [&](const QByteArray& line) { lines << line; },
            [&](const station::OneShotEnd& end) {
                ++ends;
                told = end;
            });
        EXPECT_EQ(ends, 0) << "told before the caller returned";
        ASSERT_TRUE(WaitUntil([&] { return ends > 0; }, std::chrono::seconds(30)));
        EXPECT_EQ(told.why.toStdString(), c.why);
        EXPECT_EQ(told.stopped, c.stopped);
        EXPECT_EQ(told.exitStatus, c.exitStatus);
        EXPECT_EQ(lines, c.lines);
        // Nothing more comes once the child has gone.
        ASSERT_TRUE(WaitUntil([&] { return owner.children().isEmpty(); }));
        EXPECT_EQ(ends, 1);
    }
}

} // namespace
} // namespace stationtest
