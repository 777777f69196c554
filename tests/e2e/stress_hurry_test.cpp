// The operator in a hurry: real clicks on the offscreen window while a run goes on — a
// press while a keep-alive answer is on its way, a check box or a "..." button during a
// run, EXIT at ten points of a run. The window never freezes, one run at a time reaches
// the device, and EXIT ends everything at once.
#include <chrono>

#include "app/shared_state.h"
#include "sim_fixture.h"
#include "stress_harness.h"

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Longer than any step the user-interface thread takes (closing a port takes about half a
// second); a window that does not take events for this long has frozen.
constexpr auto FROZEN = 1500ms;

const BoxSeen kSuccess{"Downloading OK !!!\r\n", MB_OK | MB_ICONEXCLAMATION};

class HurryTest : public StressTest {
protected:
    // Waits as WaitUntil does, and fails the test if the event loop stood still too long.
    bool WaitResponsive(const std::function<bool()>& condition, int limitMs = TRANSFER_LIMIT_MS) {
        auto last = Clock::now();
        auto longest = Clock::duration::zero();
        const bool held = WaitUntil(
            [&] {
                const auto now = Clock::now();
                longest = std::max(longest, now - last);
                last = now;
                return condition();
            },
            limitMs);
        EXPECT_LT(longest, FROZEN)
            << "the window took no events for "
            << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
        return held;
    }

    bool RunEnded() { return g_downloading == 0 && Enabled(IDC_DOWNLOAD); }
    int Openings() { return DeviceEvents("open "); }
};

TEST_F(HurryTest, PressWhileAKeepAliveAnswerIsOnItsWayStartsOneRunAndTheNextRunSucceeds) {
    auto knobs = StressGeometry();
    // The third request's answer comes only after the next command: the opening command.
    knobs.insert(knobs.end(), {"--hold-keepalive", "3"});
    ConnectDevice(knobs);
    const std::vector<KindUpdate> updates{SmallUpdate(KIND_FIRMWARE, 5),
                                          SmallUpdate(KIND_VOICE, 6)};
    ChooseUpdates(updates);
    ASSERT_TRUE(WaitUntil([&] { return DeviceEvents("hold identification answer") == 1; }));

    Click(IDC_DOWNLOAD);
    // Pressed again and again while the run goes on: never a second run.
    ASSERT_TRUE(WaitResponsive([&] {
        if (RunEnded()) {
            return true;
        }
        Click(IDC_DOWNLOAD);
        return false;
    }));
    EXPECT_EQ(DeviceEvents("release held identification answer"), 1);
    const bool succeeded = ExpectSuccessOrCleanFailure(updates);
    EXPECT_EQ(Openings(), succeeded ? 2 : 1);

    // Whatever the first run met, the next one goes through.
    automation::ClearMessageBoxesSeen();
    ASSERT_TRUE(WaitConnected());
    const int before = Openings();
    ASSERT_TRUE(RunDownload());
    EXPECT_EQ(Boxes(), std::vector<BoxSeen>{kSuccess});
    ASSERT_EQ(Openings(), before + 2);
    EXPECT_EQ(FirstDifference(Recorded(before + 1), updates[0].deviceContents), std::nullopt);
    EXPECT_EQ(FirstDifference(Recorded(before + 2), updates[1].deviceContents), std::nullopt);
}

struct ControlPressCase {
    const char* name;
    int control;
    bool pickNewVoice;          // the control opens a picker, answered with a new voice file
    std::vector<BoxSeen> boxes; // how the run ends
    std::size_t transfers;      // firmware, then voice
};

void PrintTo(const ControlPressCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlPressTest : public HurryTest,
                         public ::testing::WithParamInterface<ControlPressCase> {};

TEST_P(ControlPressTest, PressDuringTheFirmwareTransferLeavesTheRunWholeAndTheWindowLive) {
    const ControlPressCase& c = GetParam();
    ConnectDevice(StressGeometry());
    const KindUpdate firmware = SmallUpdate(KIND_FIRMWARE, 7);
    KindUpdate voice = SmallUpdate(KIND_VOICE, 8);
    ChooseUpdates({firmware, voice});
    const KindUpdate newVoice = SmallUpdate(KIND_VOICE, 9);
    if (c.pickNewVoice) {
        automation::QueueFilePickerAnswer(WriteUpdateFile("other.VOI", newVoice.file).string());
        voice = newVoice;
    }

    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitResponsive([&] { return Recorded(1).size() >= PACKET_BYTES; }));
    Click(c.control);
    ASSERT_TRUE(WaitResponsive([&] { return RunEnded(); }));

    EXPECT_EQ(Boxes(), c.boxes);
    EXPECT_EQ(Openings(), static_cast<int>(c.transfers));
    EXPECT_EQ(FirstDifference(Recorded(1), firmware.deviceContents), std::nullopt);
    if (c.transfers > 1) {
        EXPECT_EQ(FirstDifference(Recorded(2), voice.deviceContents), std::nullopt);
    }
}

const ControlPressCase kControlPresses[] = {
    // The firmware is already being sent; the voice file follows as ticked.
    {"UntickTheKindBeingSent", IDC_CHECK_FIRMWARE, false, {kSuccess}, 2},
    // Unticked before its turn: the run ends after the firmware.
    {"UntickTheNextKind", IDC_CHECK_VOICE, false, {kSuccess}, 1},
    // Ticked without a file: its prompt ends the run after the others.
    {"TickAKindWithoutAFile",
     IDC_CHECK_RADAR,
     false,
     {BoxSeen{"Please, select Radar file!", MB_OK}},
     2},
    // Another voice file picked while the firmware goes: the new one is sent.
    {"PickAnotherFileForTheNextKind", IDC_BROWSE_VOICE, true, {kSuccess}, 2},
};

INSTANTIATE_TEST_SUITE_P(Controls, ControlPressTest, ::testing::ValuesIn(kControlPresses),
                         [](const auto& info) { return std::string(info.param.name); });

struct ExitCase {
    const char* name;
    std::vector<std::string> knobs;
    int host64; // -1: as the machine is
    bool twoKinds;
    // The run has reached the point when this event is in the device's log (empty: at once).
    const char* event;
    std::size_t packetsRecorded; // or when the first transfer holds this many packets
};

void PrintTo(const ExitCase& c, std::ostream* out) {
    *out << c.name;
}

class ExitTest : public HurryTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitTest, ExitEndsTheDialogAndTheWorkerWithinTwoSecondsAndTheLineGoesQuiet) {
    const ExitCase& c = GetParam();
    // The files are chosen before the device comes: the picker keeps threads of its own.
    OpenDialog();
    if (c.host64 >= 0) {
        g_hostIs64Bit = c.host64;
    }
    std::vector<KindUpdate> updates{SmallUpdate(KIND_FIRMWARE, 10)};
    if (c.twoKinds) {
        updates.push_back(SmallUpdate(KIND_VOICE, 11));
    }
    ChooseUpdates(updates);
    automation::RunFor(100);
    const int threads = ThreadCount();
    auto knobs = StressGeometry();
    knobs.insert(knobs.end(), c.knobs.begin(), c.knobs.end());
    StartDevice(knobs);
    ASSERT_TRUE(WaitConnected());

    Click(IDC_DOWNLOAD);
    ASSERT_TRUE(WaitResponsive([&] {
        return (c.event[0] == 0 || DeviceEvents(c.event) > 0) &&
               Recorded(1).size() >= c.packetsRecorded * PACKET_BYTES;
    }));
    ASSERT_EQ(g_downloading, 1) << "the run ended before EXIT";

    const auto pressed = Clock::now();
    CloseDialog();
    EXPECT_LT(Clock::now() - pressed, 2s);
    // The worker and the port's receive thread are gone with the window.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= threads; }))
        << ThreadCount() << " threads, " << threads << " before";

    const auto received = [&] { return simtest::logLines(SimLog(), "RX").size(); };
    const std::size_t receivedAtEnd = received();
    automation::RunFor(1000);
    EXPECT_EQ(received(), receivedAtEnd) << "bytes reached the device after the window went";
    EXPECT_TRUE(Boxes().empty());
}

const ExitCase kExitPoints[] = {
    {"RightAfterThePress", {}, -1, false, "", 0},
    {"OpeningUnanswered", {"--ignore", "d"}, -1, false, "ignore d", 0},
    {"InTheSecondAfterTheGeometry", {}, 1, false, "geometry", 0},
    {"StartUnanswered", {"--ignore", "e"}, -1, false, "ignore e", 0},
    {"RangeRecordUnanswered", {"--mute-at", "range"}, -1, true, "mute at", 0},
    {"PacketsFlowing", {"--block-count", "64"}, -1, false, "", 4},
    {"PacketUnanswered", {"--mute-at", "packet:3"}, -1, false, "mute at", 2},
    {"ChecksumUnanswered", {"--mute-at", "checksum:2"}, -1, false, "mute at", 1},
    {"PacketBeingRetried",
     {"--reject-packet", "2", "--reject-times", "8"},
     -1,
     false,
     "packet 2 reject",
     1},
    {"BetweenTwoFiles", {}, -1, true, "end complete", 8},
};

INSTANTIATE_TEST_SUITE_P(Points, ExitTest, ::testing::ValuesIn(kExitPoints),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
