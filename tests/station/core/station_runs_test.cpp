// The engine against real fwload and fwload-sim processes: one child per device, each
// device's run told on its own, a child that hangs or dies ending only its own run, a
// device updated once per plugging, and a stop that leaves every device alone.
#include <QFile>
#include <algorithm>
#include <csignal>
#include <sstream>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "station/core/history_records.h"
#include "station_fixture.h"
#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::DeviceRunState;
using station::Kind;
using station::RunPhase;
using station::StationController;

// Slow answers: a run lasts long enough to be caught in the middle.
const std::vector<std::string> SLOW{"--block-size",     "256", "--block-count", "64",
                                    "--reply-delay-ms", "30"};
constexpr std::size_t SLOW_AREA = 256 * 64;
// Many small packets answered at once: a child that reports progress as fast as it can.
const std::vector<std::string> BUSY{"--block-size", "256", "--block-count", "128"};
constexpr std::size_t BUSY_AREA = 256 * 128;

// The runs that have ended, as the controller tells them.
struct EndCount {
    explicit EndCount(StationController& controller) {
        QObject::connect(&controller, &StationController::runEnded,
                         [this](const DeviceRunState&) { ++count; });
    }
    int count = 0;
};

// Devices plugged in before arming are updated once armed; a file name that is not UTF-8
// reaches the child byte for byte; a model that does not take a kind is refused and sent
// nothing; each run is in fwload's history with its device's serial number.
TEST_F(StationTest, EachDeviceGetsItsOwnRunWithTheFilesAsBytes) {
    auto& good = StartDevice("good", BUSY);
    auto& other = StartDevice("other", With(TINY, {"--model", "PX20"}));
    const Bytes body = fwimage::PatternBody(3000, 7);
    const fs::path firmware = FirmwareFile("fw-\xE9\xFF.EFM", body);
    const fs::path database = WriteBytes(
        "Europe.DB", fwimage::BuildUpdateFile({2, 0x1000, 300}, fwimage::PatternBody(300, 8)));
    station::Profile profile = ProfileOf(Kind::Firmware, firmware);
    profile[Kind::Database] = {true, QByteArray::fromStdString(database.string())};

    StationController controller(Options());
    // A child tells its progress as fast as the device takes packets; its tile hears of it
    // at most twice a second, besides the device's arrival, its run's start and its end.
    QMap<QByteArray, int> changes;
    QObject::connect(&controller, &StationController::runChanged,
                     [&](const DeviceRunState& run) { ++changes[run.port]; });
    std::vector<std::pair<bool, QStringList>> checked;
    QObject::connect(
        &controller, &StationController::filesChecked,
        [&](bool ok, const QStringList& problems) { checked.emplace_back(ok, problems); });
    EndCount ended(controller);
    controller.CheckProfile(profile);
    ASSERT_TRUE(WaitUntil([&] { return checked.size() == 1; }));
    EXPECT_TRUE(checked[0].first) << checked[0].second.join("; ").toStdString();
    // A file that went bad is named in words, and the check says no.
    station::Profile bad = profile;
    bad[Kind::Voice] = {true, QByteArray::fromStdString(WriteBytes("bad.VOC", {1}).string())};
    controller.CheckProfile(bad);
    ASSERT_TRUE(WaitUntil([&] { return checked.size() == 2; }));
    EXPECT_FALSE(checked[1].first);
    ASSERT_EQ(checked[1].second.size(), 1);
    EXPECT_TRUE(checked[1].second[0].startsWith("voice: ") &&
                checked[1].second[0].contains("bad.VOC"))
        << checked[1].second[0].toStdString();

    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 2; }));
    controller.Arm(profile);
    ASSERT_TRUE(WaitUntil([&] { return ended.count == 2; }));
    const DeviceRunState passed = RunOf(controller, good.slavePath());
    EXPECT_EQ(passed.phase, RunPhase::Passed) << ReasonOf(passed);
    EXPECT_EQ(passed.model, "PX41DN");
    EXPECT_EQ(passed.serial, "SN-good");
    EXPECT_EQ(passed.runNumber, 1);
    EXPECT_EQ(Recorded("good", 1), WholeArea(body, BUSY_AREA));
    EXPECT_LE(changes.value(passed.port), passed.elapsedMs / 500 + 6) << passed.elapsedMs << " ms";
    const DeviceRunState refused = RunOf(controller, other.slavePath());
    EXPECT_EQ(refused.phase, RunPhase::Refused);
    // In the operator's words, the model as the device names itself.
    EXPECT_EQ(refused.model, "PX20");
    EXPECT_EQ(refused.reason, "This PX20 does not take Data Base updates") << ReasonOf(refused);
    EXPECT_FALSE(fs::exists(DeviceOut("other") / "001.bin"));
    EXPECT_EQ(controller.PassedCount(), 1);
    EXPECT_EQ(controller.FailedCount(), 0);
    EXPECT_EQ(controller.RefusedCount(), 1);
    EXPECT_FALSE(controller.AnyRunning());

    station::HistoryReader reader(QStringLiteral(FWLOAD_PATH), Options().childSilenceDeadlineMs);
    std::optional<QList<station::HistoryRecord>> records;
    QString error;
    QObject::connect(&reader, &station::HistoryReader::loaded,
                     [&](const QList<station::HistoryRecord>& read, const QString& why) {
                         records = read;
                         error = why;
                     });
    reader.Load(10);
    ASSERT_TRUE(WaitUntil([&] { return records.has_value(); }));
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    ASSERT_EQ(records->size(), 2);
    QMap<QString, QString> outcomeBySerial;
    for (const station::HistoryRecord& record : *records) {
        outcomeBySerial[record.serial] = record.outcome;
    }
    EXPECT_EQ(outcomeBySerial.value("SN-good"), "updated");
    EXPECT_EQ(outcomeBySerial.value("SN-other"), "kind-not-taken");
}

// Leaves the device's port out of the map, as unplugging does, or puts it back.
void RewriteMap(const fs::path& map, const std::string& contents) {
    const fs::path temporary = map.string() + ".new";
    std::ofstream(temporary) << contents;
    fs::rename(temporary, map);
}

std::string WithoutPort(const std::string& map, const std::string& port) {
    std::string kept;
    std::istringstream lines(map);
    for (std::string line; std::getline(lines, line);) {
        if (!line.ends_with("=" + port)) {
            kept += line + "\n";
        }
    }
    return kept;
}

// A child that says nothing is killed after the deadline, a child killed mid-run fails its
// run; the station goes on with the others. A device unplugged and plugged in again gets
// a new run; one left plugged in is not updated twice.
TEST_F(StationTest, AChildThatHangsOrDiesEndsOnlyItsOwnRun) {
    auto& silent = StartDevice("silent", TINY);
    auto& killed = StartDevice("killed", SLOW);
    auto& replugged = StartDevice("replugged", TINY);
    auto& lingering = StartDevice("lingering", TINY);
    const Bytes body = fwimage::PatternBody(4000, 9);
    const fs::path firmware = FirmwareFile("fw.EFM", body);
    // fwload as the station starts it, but telling its process id; on the silent device's
    // port a program that says nothing at all, on the lingering one a program that tells its
    // result and does not end.
    const fs::path program = folder() / "fwload-stand-in";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "echo $$ > \"" << (folder() / "pid-").string()
                           << "$(echo \"$3\" | tr / !)\"\n"
                           << "[ \"$3\" = \"" << silent.slavePath() << "\" ] && exec sleep 600\n"
                           << "[ \"$3\" = \"" << lingering.slavePath() << "\" ] && "
                           << "echo '{\"event\":\"result\",\"port\":\"'$3'\",\"outcome\":"
                           << "\"updated\",\"status\":0}' && exec sleep 600\n"
                           << "exec \"" << FWLOAD_PATH << "\" \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    const auto pidFile = [&](const std::string& port) {
        std::string name = port;
        std::replace(name.begin(), name.end(), '/', '!');
        return folder() / ("pid-" + name);
    };

    station::StationOptions options = Options();
    options.fwloadProgram = QString::fromStdString(program.string());
    options.childSilenceDeadlineMs = 10000;
    StationController controller(options);
    EndCount ended(controller);
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 4; }));
    controller.Arm(ProfileOf(Kind::Firmware, firmware));

    ASSERT_TRUE(WaitUntil(
        [&] { return RunOf(controller, killed.slavePath()).phase == RunPhase::Sending; }));
    const pid_t pid = std::stoi(simtest::readFile(pidFile(killed.slavePath())));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    ASSERT_TRUE(WaitUntil([&] { return ended.count == 4; }));
    const DeviceRunState hung = RunOf(controller, silent.slavePath());
    EXPECT_EQ(hung.phase, RunPhase::Failed);
    EXPECT_EQ(hung.reason, "fwload said nothing for 10 s and was stopped");
    const DeviceRunState died = RunOf(controller, killed.slavePath());
    EXPECT_EQ(died.phase, RunPhase::Failed);
    EXPECT_EQ(died.reason, "fwload ended by signal 9 (Killed)");
    EXPECT_EQ(RunOf(controller, replugged.slavePath()).phase, RunPhase::Passed);
    EXPECT_EQ(Recorded("replugged", 1), WholeArea(body, TINY_AREA));
    // A child that does not end after its result is killed too; its outcome stands.
    EXPECT_EQ(RunOf(controller, lingering.slavePath()).phase, RunPhase::Passed);
    // The silent child was killed with its run: its process is gone.
    const pid_t silentPid = std::stoi(simtest::readFile(pidFile(silent.slavePath())));
    EXPECT_NE(::kill(silentPid, 0), 0);

    const std::string map = simtest::readFile(mapPath());
    RewriteMap(mapPath(), WithoutPort(map, replugged.slavePath()));
    ASSERT_TRUE(WaitUntil([&] {
        return !controller.Ports().contains(QByteArray::fromStdString(replugged.slavePath()));
    }));
    RewriteMap(mapPath(), map);
    ASSERT_TRUE(WaitUntil([&] { return ended.count == 5; }));
    const DeviceRunState again = RunOf(controller, replugged.slavePath());
    EXPECT_EQ(again.runNumber, 2);
    EXPECT_EQ(again.phase, RunPhase::Passed) << ReasonOf(again);
    EXPECT_EQ(Recorded("replugged", 2), WholeArea(body, TINY_AREA));
    // The others stayed plugged in: one run each, however it ended.
    EXPECT_EQ(RunOf(controller, killed.slavePath()).runNumber, 1);
    EXPECT_EQ(RunOf(controller, silent.slavePath()).runNumber, 1);
    EXPECT_FALSE(controller.AnyRunning());
    EXPECT_EQ(controller.PassedCount(), 3);
    EXPECT_EQ(controller.FailedCount(), 2);
}

// StopAll during runs: every child stops as SIGTERM stops fwload, nothing more reaches any
// device, and allStopped follows.
TEST_F(StationTest, StopAllLeavesEveryDeviceAlone) {
    const std::vector<std::string> names{"first", "second"};
    std::vector<simtest::SimProcess*> devices;
    for (const std::string& name : names) {
        devices.push_back(&StartDevice(name, SLOW));
    }
    const fs::path firmware = FirmwareFile("fw.EFM", fwimage::PatternBody(4000, 10));
    StationController controller(Options());
    int stopped = 0;
    QObject::connect(&controller, &StationController::allStopped, [&] { ++stopped; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 2; }));
    controller.Arm(ProfileOf(Kind::Firmware, firmware));
    ASSERT_TRUE(WaitUntil([&] {
        return std::ranges::all_of(devices, [&](const simtest::SimProcess* device) {
            return RunOf(controller, device->slavePath()).phase == RunPhase::Sending;
        });
    }));
    controller.StopAll();
    ASSERT_TRUE(WaitUntil([&] { return stopped == 1; }));
    EXPECT_FALSE(controller.AnyRunning());
    EXPECT_FALSE(controller.Armed());
    std::vector<std::size_t> received;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const DeviceRunState run = RunOf(controller, devices[index]->slavePath());
        EXPECT_EQ(run.phase, RunPhase::Failed);
        EXPECT_TRUE(run.reason.contains("stopped by SIGTERM")) << ReasonOf(run);
        received.push_back(simtest::logLines(DeviceLog(names[index]), "RX").size());
    }
    for (simtest::SimProcess* device : devices) {
        StopDevice(*device);
    }
    for (std::size_t index = 0; index < devices.size(); ++index) {
        EXPECT_EQ(simtest::logLines(DeviceLog(names[index]), "RX").size(), received[index]);
        EXPECT_LT(Recorded(names[index], 1).size(), SLOW_AREA);
    }
}

// Children start one per turn of the event loop. A stop that comes before a device's turn
// ends its run at once: no child is started for it and the device hears nothing.
TEST_F(StationTest, StopAllBeforeTheChildrenStartedStartsNone) {
    const std::vector<std::string> names{"first", "second", "third"};
    for (const std::string& name : names) {
        StartDevice(name, SLOW);
    }
    const fs::path firmware = FirmwareFile("fw.EFM", fwimage::PatternBody(4000, 10));
    StationController controller(Options());
    int stopped = 0;
    QObject::connect(&controller, &StationController::allStopped, [&] { ++stopped; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 3; }));
    controller.Arm(ProfileOf(Kind::Firmware, firmware));
    controller.StopAll(); // in the same turn: no child has had its turn yet
    ASSERT_TRUE(WaitUntil([&] { return stopped == 1; }));
    EXPECT_FALSE(controller.AnyRunning());
    ASSERT_EQ(controller.Runs().size(), 3);
    for (const DeviceRunState& run : controller.Runs()) {
        EXPECT_EQ(run.phase, RunPhase::Failed);
        EXPECT_TRUE(run.reason.contains("stopped before fwload started")) << ReasonOf(run);
    }
    // Given the time a child would have needed to open its port, none did.
    ASSERT_FALSE(WaitUntil(
        [&] {
            return std::ranges::any_of(names, [&](const std::string& name) {
                return !simtest::logLines(DeviceLog(name), "RX").empty();
            });
        },
        std::chrono::seconds(3)));
}

} // namespace
} // namespace stationtest
