// DOWNLOAD from the start of a run to its end: disabled the whole time, whatever the
// operator's clicks, the device's answers or the link's ticks do meanwhile, and given back
// only while a device is connected.
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "app/shared_state.h"
#include "app/step_points.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

// A frozen interface thread cannot report itself: this ends the process with the
// complaint unless disarmed within the limit.
class Watchdog {
public:
    Watchdog(const char* complaint, std::chrono::seconds limit)
        : thread_([this, complaint, limit] {
              std::unique_lock lock(mutex_);
              if (!disarmed_.wait_for(lock, limit, [this] { return done_; })) {
                  std::fprintf(stderr, "FAILED: %s\n", complaint);
                  std::fflush(stderr);
                  std::abort();
              }
          }) {}
    ~Watchdog() { Disarm(); }
    void Disarm() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        disarmed_.notify_one();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

private:
    std::mutex mutex_;
    std::condition_variable disarmed_;
    bool done_ = false;
    std::thread thread_;
};

// State of the step hooks below; reset by each test.
std::atomic<int> g_runsEnded{0};
std::atomic<bool> g_heldForBanner{false};
std::atomic<bool> g_heldForTeardown{false};

void CountRunEnds(StepPoint point) {
    if (point == StepPoint::RunEnded) {
        ++g_runsEnded;
    }
}

// Holds the worker right after its start until the banner of the request outstanding at
// the press has been recognised.
void HoldStartForBanner(StepPoint point) {
    if (point == StepPoint::RunStarted) {
        g_heldForBanner = WaitOnThisThread([] { return g_linkState == 2; });
    }
    CountRunEnds(point);
}

// Holds the worker between clearing g_downloading and giving DOWNLOAD back until a tick
// has torn the link down.
void HoldEndForTeardown(StepPoint point) {
    if (point == StepPoint::RunEnding) {
        g_heldForTeardown = WaitOnThisThread([] { return g_bootloaderSeen == 0; });
    }
    CountRunEnds(point);
}

class DownloadButtonTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        g_runsEnded = 0;
        g_heldForBanner = false;
        g_heldForTeardown = false;
    }

    Bytes ChooseFirmware(std::size_t size) {
        const Bytes body = Pattern(size, 61);
        ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));
        return body;
    }

    // Runs the event loop until the worker has ended; true when DOWNLOAD was ever enabled
    // while g_downloading was 1.
    bool EnabledDuringRun() {
        bool enabledDuringRun = false;
        EXPECT_TRUE(WaitUntil(
            [&] {
                enabledDuringRun |= g_downloading == 1 && Enabled(IDC_DOWNLOAD);
                return g_runsEnded == 1;
            },
            TRANSFER_LIMIT_MS));
        return enabledDuringRun;
    }
};

TEST_F(DownloadButtonTest, DoubleClickStartsOneRunAndTheWindowStaysResponsive) {
    ConnectDevice(Geometry(256, 8));
    const Bytes body = ChooseFirmware(1000);
    InstallStepHook(&CountRunEnds);

    {
        Watchdog watchdog("a double click on DOWNLOAD froze the interface thread",
                          std::chrono::seconds(30));
        afxtest::DoubleClick(*dlg_, IDC_DOWNLOAD);
    }
    EXPECT_EQ(g_downloading, 1);
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    EXPECT_FALSE(EnabledDuringRun());

    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
    EXPECT_EQ(DeviceEvents("open"), 1);
    EXPECT_FALSE(std::filesystem::exists(Transfer(2, "txt")));
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 8)), std::nullopt);
}

TEST_F(DownloadButtonTest, BannerRecognisedDuringARunLeavesDownloadDisabled) {
    // Every answer comes late, so that the press can fall between a request and its banner.
    auto knobs = Geometry(256, 4);
    knobs.insert(knobs.end(), {"--reply-delay-ms", "300"});
    ConnectDevice(knobs);
    const Bytes body = ChooseFirmware(700);
    InstallStepHook(&HoldStartForBanner);

    ASSERT_TRUE(WaitUntil([] { return g_linkState == 1; }));
    Click(IDC_DOWNLOAD);
    EXPECT_FALSE(EnabledDuringRun());
    EXPECT_TRUE(g_heldForBanner);

    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 4)), std::nullopt);
}

TEST_F(DownloadButtonTest, KeepAliveAnsweredAfterThePressIsNotTakenForTheDevicesReply) {
    // The banner comes 300 ms after the request: after the run's first purge.
    auto knobs = Geometry(256, 4);
    knobs.insert(knobs.end(), {"--reply-delay-ms", "300"});
    ConnectDevice(knobs);
    const Bytes body = ChooseFirmware(700);
    InstallStepHook(&CountRunEnds);

    ASSERT_TRUE(WaitUntil([] { return g_linkState == 1; }));
    Click(IDC_DOWNLOAD);
    EXPECT_FALSE(EnabledDuringRun());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccessBox});
    EXPECT_EQ(FirstDifference(Recorded(1), DeviceContents(body, 256 * 4)), std::nullopt);
}

TEST_F(DownloadButtonTest, TeardownBetweenTheRunsLastStepAndItsEnableLeavesDownloadDisabled) {
    auto knobs = Geometry(256, 64);
    knobs.insert(knobs.end(), {"--vanish-after", "2"});
    ConnectDevice(knobs);
    ChooseFirmware(3000);
    InstallStepHook(&HoldEndForTeardown);

    Click(IDC_DOWNLOAD);
    EXPECT_FALSE(EnabledDuringRun());
    EXPECT_TRUE(g_heldForTeardown);
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kFailBox});
    EXPECT_EQ(dlg_->m_pComm, nullptr);
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));
    // Later ticks find no device and leave it so.
    const int tick = g_tickCount;
    ASSERT_TRUE(WaitUntil([&] { return g_tickCount >= tick + 2; }));
    EXPECT_FALSE(Enabled(IDC_DOWNLOAD));

    StartDevice({}, "second.log");
    EXPECT_TRUE(WaitConnected());
}

} // namespace
} // namespace e2e
