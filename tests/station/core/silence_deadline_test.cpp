// The silence deadline: fwload may rightly say nothing for as long as the device may take to
// erase, and a child stopped at the deadline is stopped as SIGTERM stops fwload, so that its
// run is in the history; one that ignores SIGTERM is killed after the stop deadline.
#include <csignal>
#include <gtest/gtest.h>

#include "same_bytes.h"
#include "stand_in_fwload.h"
#include "station/core/history_records.h"
#include "station_fixture.h"
#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::DeviceRunState;
using station::RunPhase;
using station::StationController;

// The runs fwload recorded, as the station reads them.
QList<station::HistoryRecord> History() {
    station::HistoryReader reader(QStringLiteral(FWLOAD_PATH), 30000);
    std::optional<QList<station::HistoryRecord>> records;
    QObject::connect(&reader, &station::HistoryReader::loaded,
                     [&](const QList<station::HistoryRecord>& read, const QString& error) {
                         EXPECT_TRUE(error.isEmpty()) << error.toStdString();
                         records = read;
                     });
    reader.Load(10);
    EXPECT_TRUE(WaitUntil([&] { return records.has_value(); }));
    return records.value_or(QList<station::HistoryRecord>{});
}

// A database whose erase takes 70 s: fwload waits for it as long as the device may take,
// and so does the station with its default deadline. The test takes as long as the erase.
TEST_F(StationTest, ADatabaseEraseAsLongAsTheDeviceMayTakeIsWaitedFor) {
    auto& slow = StartDevice("slow-erase", With(TINY, {"--erase-ms", "70000"}));
    const Bytes body = fwimage::PatternBody(512, 31);
    const fs::path database =
        WriteBytes("Europe.DB", fwimage::BuildUpdateFile({2, 0x1000, 512}, body));
    StationController controller(Options());
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 1; }));
    controller.Arm(ProfileOf(station::Kind::Database, database));
    ASSERT_TRUE(WaitUntil([&] { return ended == 1; }, std::chrono::seconds(240)));
    const DeviceRunState run = RunOf(controller, slow.slavePath());
    EXPECT_EQ(run.phase, RunPhase::Passed) << ReasonOf(run);
    // Its range is whole blocks: one of 4096 bytes, the database padded with 0xFF.
    EXPECT_TRUE(simtest::SameBytes(Recorded("slow-erase", 1), WholeArea(body, 4096)));
}

// A device that falls silent in its erase: its fwload is stopped with SIGTERM at the
// deadline and records the run as stopped. A child that ignores SIGTERM is killed once the
// stop deadline has passed. Both fail with the deadline as the reason.
TEST_F(StationTest, AChildStoppedAtTheSilenceDeadlineGetsSigtermFirst) {
    auto& muted = StartDevice("muted", With(TINY, {"--mute-at", "e"}));
    auto& deaf = StartDevice("deaf", TINY);
    const fs::path database = WriteBytes(
        "Europe.DB", fwimage::BuildUpdateFile({2, 0x1000, 300}, fwimage::PatternBody(300, 32)));
    station::StationOptions options = Options();
    options.fwloadProgram = QString::fromStdString(
        WriteStandInFwload(folder(), {{deaf.slavePath(), "trap '' TERM; exec sleep 600"}})
            .string());
    options.childSilenceDeadlineMs = 5000;
    StationController controller(options);
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 2; }));
    controller.Arm(ProfileOf(station::Kind::Database, database));
    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));
    for (const simtest::SimProcess* device : {&muted, &deaf}) {
        const DeviceRunState run = RunOf(controller, device->slavePath());
        SCOPED_TRACE(run.serial.toStdString());
        EXPECT_EQ(run.phase, RunPhase::Failed);
        EXPECT_EQ(run.reason.toStdString(), "fwload said nothing for 5 s and was stopped");
        EXPECT_NE(::kill(PidOf(folder(), device->slavePath()), 0), 0) << "its child still runs";
    }
    const QList<station::HistoryRecord> records = History();
    ASSERT_EQ(records.size(), 1);
    EXPECT_EQ(records[0].serial.toStdString(), "SN-muted");
    EXPECT_EQ(records[0].outcome.toStdString(), "stopped") << records[0].reason.toStdString();
}

} // namespace
} // namespace stationtest
