// A child's output cannot hold up the station: a child that writes without pause, or a line
// that never ends, ends only its own run, with the reason in words, while the event loop goes
// on with every other run and the station's memory stays small.
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "same_bytes.h"
#include "station/core/child_process.h"
#include "stand_in_fwload.h"
#include "station_fixture.h"
#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::DeviceRunState;
using station::RunPhase;
using station::StationController;

constexpr std::size_t MiB = 1024 * 1024;
const std::string TOO_LONG = "fwload wrote a line longer than 1 MiB and was stopped";

std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// A thread beside the test: a station whose event loop is held never reaches a deadline of
// its own, so the test could never end. Once the limit has passed, or this process has grown
// by more than `growthLimit` bytes, it kills every child that wrote a pid file in the folder;
// the test then fails on what the station made of it. It keeps the largest growth it saw.
class ChildWatchdog {
public:
    ChildWatchdog(fs::path folder, std::chrono::seconds limit, std::size_t growthLimit)
        : folder_(std::move(folder)), baseline_(ResidentBytes()),
          thread_([this, limit, growthLimit] { Watch(limit, growthLimit); }) {}
    ~ChildWatchdog() {
        {
            const std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    ChildWatchdog(const ChildWatchdog&) = delete;
    ChildWatchdog& operator=(const ChildWatchdog&) = delete;

    bool Fired() const { return fired_; }
    std::size_t LargestGrowth() const { return largestGrowth_; }

private:
    void Watch(std::chrono::seconds limit, std::size_t growthLimit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::unique_lock lock(mutex_);
        while (!done_) {
            const std::size_t resident = ResidentBytes();
            const std::size_t growth = resident > baseline_ ? resident - baseline_ : 0;
            largestGrowth_ = std::max<std::size_t>(largestGrowth_, growth);
            if (!fired_ && (growth > growthLimit || std::chrono::steady_clock::now() > deadline)) {
                fired_ = true;
                KillChildren();
            }
            // A sample of the memory every 20 ms: the watch's pace, not the test's.
            wake_.wait_for(lock, std::chrono::milliseconds(20));
        }
    }
    void KillChildren() const {
        for (const fs::directory_entry& entry : fs::directory_iterator(folder_)) {
            if (entry.path().filename().string().starts_with("pid-")) {
                const std::string text = simtest::readFile(entry.path());
                if (!text.empty()) {
                    ::kill(static_cast<pid_t>(std::stoi(text)), SIGKILL);
                }
            }
        }
    }

    const fs::path folder_;
    const std::size_t baseline_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::atomic<bool> fired_ = false;
    std::atomic<std::size_t> largestGrowth_ = 0;
    std::thread thread_;
};

// A child that writes lines of garbage as fast as it can: a real device's run beside it
// goes on and passes, timers keep firing, and the garbage never counts as the child saying
// something, so it is stopped at the silence deadline.
TEST_F(StationTest, AChildThatWritesWithoutPauseHoldsUpNothingElse) {
    auto& chatty = StartDevice("chatty", TINY);
    auto& real = StartDevice("real", TINY);
    const Bytes body = fwimage::PatternBody(5000, 21);
    const fs::path firmware = FirmwareFile("fw.EFM", body);
    station::StationOptions options = Options();
    options.fwloadProgram = QString::fromStdString(
        WriteStandInFwload(folder(), {{chatty.slavePath(), "exec yes '{\"event\":\"garbage\"}'"}})
            .string());
    options.childSilenceDeadlineMs = 8000;
    // Here the watch is for a held loop, not for memory: a sanitizer's quarantine alone keeps
    // a few hundred MiB of the lines that were read and freed.
    const ChildWatchdog watchdog(folder(), std::chrono::seconds(60), 2048 * MiB);
    StationController controller(options);
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    QList<RunPhase> realPhases;
    QObject::connect(&controller, &StationController::runChanged, [&](const DeviceRunState& run) {
        if (run.port == QByteArray::fromStdString(real.slavePath()) &&
            (realPhases.isEmpty() || realPhases.back() != run.phase)) {
            realPhases.append(run.phase);
        }
    });
    // Counts its turns while the chatty child runs: a held event loop gives it none.
    int ticksWhileChatty = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (PidOf(folder(), chatty.slavePath()) > 0 &&
            !RunOf(controller, chatty.slavePath()).Ended()) {
            ++ticksWhileChatty;
        }
    });
    ticker.start(50);

    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 2; }));
    controller.Arm(ProfileOf(station::Kind::Firmware, firmware));
    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));
    EXPECT_FALSE(watchdog.Fired()) << "the station's event loop was held";

    const DeviceRunState passed = RunOf(controller, real.slavePath());
    EXPECT_EQ(passed.phase, RunPhase::Passed) << ReasonOf(passed);
    EXPECT_TRUE(simtest::SameBytes(Recorded("real", 1), WholeArea(body, TINY_AREA)));
    EXPECT_TRUE(realPhases.contains(RunPhase::Sending)) << realPhases.size() << " phases told";
    EXPECT_TRUE(realPhases.endsWith(RunPhase::Passed));
    const DeviceRunState stopped = RunOf(controller, chatty.slavePath());
    EXPECT_EQ(stopped.phase, RunPhase::Failed);
    EXPECT_EQ(stopped.reason.toStdString(), "fwload said nothing for 8 s and was stopped");
    EXPECT_GE(ticksWhileChatty, 10);
    EXPECT_NE(::kill(PidOf(folder(), chatty.slavePath()), 0), 0) << "the chatty child still runs";
    EXPECT_FALSE(controller.AnyRunning());
}

// Lines at the limit and past it: a line of exactly 1 MiB is read like any other, one byte
// more fails the run (what follows it changes nothing), and a line that never ends fails
// its run; a child that ignores SIGTERM is killed after the stop deadline. A line without
// end on standard error is not kept either, and its child is stopped at the silence
// deadline. The station grows by no more than a few times the limit meanwhile.
TEST_F(StationTest, ALineLongerThanTheLimitFailsItsRunAndIsNotKept) {
    const std::string xs = " /dev/zero | tr '\\0' x";
    const std::string result =
        "; echo; echo '{\"event\":\"result\",\"outcome\":\"updated\",\"status\":0}'; exit 0";
    struct Case {
        std::string name;
        std::string shellLine;
        RunPhase phase;
        std::string reason;
    };
    const std::vector<Case> cases{
        {"endless", "exec tr '\\0' x < /dev/zero", RunPhase::Failed, TOO_LONG},
        {"at-limit", "head -c 1048576" + xs + result, RunPhase::Passed, {}},
        {"past-limit", "head -c 1048577" + xs + result, RunPhase::Failed, TOO_LONG},
        {"endless-deaf", "trap '' TERM; exec tr '\\0' x < /dev/zero", RunPhase::Failed, TOO_LONG},
        {"endless-error", "exec tr '\\0' x < /dev/zero >&2", RunPhase::Failed,
         "fwload said nothing for 5 s and was stopped"},
    };
    std::vector<StandInPort> ports;
    for (const Case& c : cases) {
        ports.push_back({StartDevice(c.name, TINY).slavePath(), c.shellLine});
    }
    station::StationOptions options = Options();
    options.fwloadProgram = QString::fromStdString(WriteStandInFwload(folder(), ports).string());
    options.childSilenceDeadlineMs = 5000;
    // Here the watch is for a held loop, not for memory: a sanitizer's quarantine alone keeps
    // a few hundred MiB of the lines that were read and freed.
    const ChildWatchdog watchdog(folder(), std::chrono::seconds(60), 2048 * MiB);
    StationController controller(options);
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    ASSERT_TRUE(WaitUntil(
        [&] { return controller.Ports().size() == static_cast<qsizetype>(cases.size()); }));
    controller.Arm(
        ProfileOf(station::Kind::Firmware, FirmwareFile("fw.EFM", fwimage::PatternBody(100, 3))));
    ASSERT_TRUE(WaitUntil([&] { return ended == static_cast<int>(cases.size()); }));
    EXPECT_FALSE(watchdog.Fired()) << "a child had to be killed for the test to end";
    // Each run holds at most the limit and one read: five of them, and room to spare.
    EXPECT_LT(watchdog.LargestGrowth(), 32 * MiB);
    for (std::size_t index = 0; index < cases.size(); ++index) {
        SCOPED_TRACE(cases[index].name);
        const DeviceRunState run = RunOf(controller, ports[index].port);
        EXPECT_EQ(run.phase, cases[index].phase) << ReasonOf(run);
        EXPECT_EQ(run.reason.toStdString(), cases[index].reason);
        EXPECT_NE(::kill(PidOf(folder(), ports[index].port), 0), 0);
    }
}

// An argument is passed whole or not at all: one holding a NUL byte would reach the child
// cut short, naming another file than the one asked for.
TEST(ChildProcessStart, AnArgumentHoldingANulByteIsRefused) {
    station::ChildProcess child;
    QString error;
    EXPECT_FALSE(
        child.Start("/bin/true", {"--firmware", QByteArray("/bench/a.EFM\0b", 14)}, &error));
    EXPECT_EQ(error, "cannot start /bin/true: an argument holds a NUL byte");
    EXPECT_FALSE(child.Running());
}

} // namespace
} // namespace stationtest
