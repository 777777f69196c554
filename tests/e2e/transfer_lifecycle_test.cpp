// A run among the link's life: the device vanishing under it, the keep-alive after it,
// and the dialog ending while packets flow.
#include <chrono>

#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "sim_fixture.h"
#include "transfer/update_file.h"
#include "transfer_harness.h"

namespace e2e {
namespace {

using LifecycleTest = TransferTest;

TEST_F(LifecycleTest, DeviceVanishingMidTransferFailsTheRunAndALaterDeviceIsFound) {
    auto knobs = Geometry(256, 64);
    knobs.insert(knobs.end(), {"--vanish-after", "5"});
    ConnectDevice(knobs);
    const Bytes body = Pattern(3000, 51);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kFailBox});
    EXPECT_EQ(Report(1).at("state"), "abandoned");
    EXPECT_EQ(Recorded(1), DeviceContents(Slice(body, 0, 5 * PACKET_BYTES), 0));

    ASSERT_TRUE(WaitUntil([&] { return g_bootloaderSeen == 0 && !Enabled(IDC_DOWNLOAD); }));
    StartDevice({}, "second.log");
    EXPECT_TRUE(WaitConnected());
}

TEST_F(LifecycleTest, SuccessfulRunLeavesTheLinkToTheNextKeepAliveAndTheNextRun) {
    ConnectDevice(Geometry(256, 16));
    CMycomm* const port = dlg_->m_pComm;
    const Bytes body = Pattern(1000, 52);
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, body)));
    // Closed right after a tick, so that the next one is a second away when the run ends.
    std::optional<int> tickAtBox;
    automation::SetMessageBoxAnswerer([&](const automation::MessageBoxSeen&) -> std::optional<int> {
        if (!tickAtBox) {
            tickAtBox = g_tickCount.load();
        }
        return g_tickCount != *tickAtBox ? std::optional(IDOK) : std::nullopt;
    });
    // An answered request has been logged by the device: the count is complete.
    ASSERT_TRUE(WaitUntil([] { return g_linkState == 2; }));
    const int requestsBefore = IdentifyRequests();

    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(g_linkState, 0);
    EXPECT_EQ(IdentifyRequests(), requestsBefore);

    ASSERT_TRUE(WaitUntil([&] { return IdentifyRequests() == requestsBefore + 1; }));
    EXPECT_EQ(dlg_->m_pComm, port);
    EXPECT_TRUE(WaitUntil([] { return g_linkState == 2; }));
    EXPECT_EQ(g_bootloaderSeen, 1);

    automation::SetMessageBoxAnswerer([](const automation::MessageBoxSeen&) { return IDOK; });
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(FirstDifference(Recorded(2), DeviceContents(body, 256 * 16)), std::nullopt);
}

TEST_F(LifecycleTest, ExitWhilePacketsFlowEndsTheDialogPromptlyAndSilencesThePort) {
    // 32768 packets: the run is far from its end when EXIT comes.
    ConnectDevice({});
    ChooseFile(KIND_FIRMWARE, WriteUpdateFile("update.EFM", HeadedFile(1, 0, Pattern(3000, 53))));
    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(
        WaitUntil([&] { return Recorded(1).size() >= 20 * PACKET_BYTES; }, TRANSFER_LIMIT_MS));

    const auto before = std::chrono::steady_clock::now();
    CloseDialog();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));

    const auto received = [&] { return simtest::logLines(SimLog(), "RX").size(); };
    const std::size_t receivedAtEnd = received();
    automation::RunFor(1000);
    EXPECT_EQ(received(), receivedAtEnd);
    EXPECT_EQ(g_downloading, 0);
}

} // namespace
} // namespace e2e
