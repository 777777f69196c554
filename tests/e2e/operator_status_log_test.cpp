// The status log and the progress bar of the real dialog: the log's exact text for the
// states the operator meets, lines too long for the line buffer, and timer 2.
#include <fstream>
#include <mutex>
#include <string>

#include "app/shared_state.h"
#include "updater_harness.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kFirmwareLabel = "Firmware File  : ";
const std::string kVoiceLabel = "Voice File        : ";
const std::string kDatabaseLabel = "Database File  : ";
const std::string kRadarLabel = "Radar File       : ";
const std::string kFirmwareOk = "Firmware file is downloading....................OK !!!\r\n";
const std::string kVoiceOk = "Voice file is downloading....................OK !!!\r\n";

class StatusLogTest : public UpdaterTest {
public:
    using UpdaterTest::Click;

    // Ticks the kind and picks a new file of that name in the test's folder.
    void ChooseNew(int checkId, int browseId, const std::string& name) {
        const fs::path file = Folder() / name;
        std::ofstream(file) << "content";
        Choose(checkId, browseId, file);
        ASSERT_EQ(automation::FilePickersSeen().back().accepted, true) << name;
    }

    void Rebuild() { dlg_->UpdateStatusLog(); }
};

struct LogCase {
    const char* name;
    bool withDevice;
    void (*setup)(StatusLogTest&);
    std::string expected;
};

// Test names show the case's name rather than its bytes.
void PrintTo(const LogCase& c, std::ostream* out) {
    *out << c.name;
}

class LogTextTest : public StatusLogTest, public ::testing::WithParamInterface<LogCase> {};

TEST_P(LogTextTest, IsRebuiltExactly) {
    const LogCase& c = GetParam();
    if (c.withDevice) {
        StartDevice();
    }
    OpenDialog();
    if (c.withDevice) {
        ASSERT_TRUE(WaitConnected());
    }
    c.setup(*this);
    EXPECT_EQ(LogText(), c.expected);
}

const std::string kName255 = std::string(251, 'f') + ".EFM"; // the longest name a folder holds
// Longer than a folder can hold, so only the name variable can carry it.
const std::string kName300 = std::string(296, 'n') + ".EFM";

INSTANTIATE_TEST_SUITE_P(
    States, LogTextTest,
    ::testing::Values(
        LogCase{"NothingTickedNoDevice", false,
                [](StatusLogTest& t) {
                    t.Click(IDC_CHECK_FIRMWARE);
                    t.Click(IDC_CHECK_FIRMWARE);
                },
                kRule + "\r\n\r\n"},
        LogCase{"DeviceAndFirmwareWithoutFile", true,
                [](StatusLogTest& t) { t.Click(IDC_CHECK_FIRMWARE); },
                kConnectedLine + kRule + "\r\n" + kFirmwareLabel + "\r\n\r\n"},
        // Chosen in the reverse of the log's order, which must not follow the clicks.
        LogCase{"FourLabelledKinds", true,
                [](StatusLogTest& t) {
                    t.ChooseNew(IDC_CHECK_RADAR, IDC_BROWSE_RADAR, "zone.RD");
                    t.ChooseNew(IDC_CHECK_DATABASE, IDC_BROWSE_DATABASE, "cams.DB");
                    t.ChooseNew(IDC_CHECK_VOICE, IDC_BROWSE_VOICE, "speech.VOI");
                    t.ChooseNew(IDC_CHECK_FIRMWARE, IDC_BROWSE_FIRMWARE, "main.EFM");
                },
                kConnectedLine + kRule + "\r\n" + kFirmwareLabel + "main.EFM\r\n" + kVoiceLabel +
                    "speech.VOI\r\n" + kDatabaseLabel + "cams.DB\r\n" + kRadarLabel +
                    "zone.RD\r\n\r\n"},
        LogCase{"WifiChosenHasNoLine", true,
                [](StatusLogTest& t) { t.ChooseNew(IDC_CHECK_WIFI, IDC_BROWSE_WIFI, "net.txt"); },
                kConnectedLine + kRule + "\r\n\r\n"},
        LogCase{"FlagOtherThanOneIsNotTicked", false,
                [](StatusLogTest& t) {
                    t.Click(IDC_CHECK_VOICE);
                    g_useVoice = 2;
                    t.Rebuild();
                },
                kRule + "\r\n\r\n"},
        LogCase{"StatusEntriesOnePerLineInOrder", false,
                [](StatusLogTest& t) {
                    SetStatusText(kFirmwareOk + kVoiceOk);
                    t.Rebuild();
                },
                kRule + "\r\n" + kFirmwareOk + kVoiceOk + "\r\n"},
        LogCase{"UnfinishedStatusEntryEndsTheLog", false,
                [](StatusLogTest& t) {
                    SetStatusText(kFirmwareOk + "Voice file is downloading....");
                    t.Rebuild();
                },
                kRule + "\r\n" + kFirmwareOk + "Voice file is downloading....\r\n"},
        // Lines that do not fit the 255 characters of the line buffer are shown whole.
        LogCase{"LongestFileNameThroughThePicker", false,
                [](StatusLogTest& t) {
                    t.ChooseNew(IDC_CHECK_FIRMWARE, IDC_BROWSE_FIRMWARE, kName255);
                },
                kRule + "\r\n" + kFirmwareLabel + kName255 + "\r\n\r\n"},
        LogCase{"FileNameOf300Characters", false,
                [](StatusLogTest& t) {
                    {
                        std::lock_guard<std::mutex> lock(g_textLock);
                        g_fwName = CString::FromUtf8(kName300);
                    }
                    t.Click(IDC_CHECK_FIRMWARE);
                },
                kRule + "\r\n" + kFirmwareLabel + kName300 + "\r\n\r\n"},
        LogCase{"StatusLineOf255Characters", false,
                [](StatusLogTest& t) {
                    SetStatusText(std::string(255, 's'));
                    t.Rebuild();
                },
                kRule + "\r\n" + std::string(255, 's') + "\r\n"},
        LogCase{"StatusLineOf256Characters", false,
                [](StatusLogTest& t) {
                    SetStatusText(std::string(256, 's'));
                    t.Rebuild();
                },
                kRule + "\r\n" + std::string(256, 's') + "\r\n"},
        LogCase{"StatusTextOf300Characters", false,
                [](StatusLogTest& t) {
                    SetStatusText(std::string(298, 's') + "\r\n");
                    t.Rebuild();
                },
                kRule + "\r\n" + std::string(298, 's') + "\r\n\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Timer 2 always sets the bar; it rebuilds the log only while a download runs.
struct TimerCase {
    const char* name;
    int downloading;
    bool rebuilds;
};

void PrintTo(const TimerCase& c, std::ostream* out) {
    *out << c.name;
}

class ProgressTimerTest : public StatusLogTest, public ::testing::WithParamInterface<TimerCase> {
protected:
    void TearDown() override {
        if (dlg_) {
            dlg_->KillTimer(CfwloadDlg::TIMER_PROGRESS);
        }
        g_downloading = 0;
        StatusLogTest::TearDown();
    }
};

TEST_P(ProgressTimerTest, SetsTheBarAndRebuildsOnlyWhileDownloading) {
    const TimerCase& c = GetParam();
    OpenDialog();
    Click(IDC_CHECK_FIRMWARE);
    const std::string before = LogText();
    SetStatusText(kFirmwareOk);
    g_downloading = c.downloading;
    g_progressPos = 42;

    dlg_->SetTimer(CfwloadDlg::TIMER_PROGRESS, CfwloadDlg::TIMER_PROGRESS_PERIOD_MS, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return automation::ProgressPos(*dlg_, IDC_PROGRESS) == 42; }));
    // The bar and the log are set by the same tick.
    EXPECT_EQ(LogText(), c.rebuilds
                             ? kRule + "\r\n" + kFirmwareLabel + "\r\n" + kFirmwareOk + "\r\n"
                             : before);
    // The tick's data exchange keeps the box and its member in step.
    EXPECT_EQ(automation::CheckState(*dlg_, IDC_CHECK_FIRMWARE), BST_CHECKED);
    EXPECT_EQ(dlg_->m_chkFirmware, 1);
}

INSTANTIATE_TEST_SUITE_P(Downloading, ProgressTimerTest,
                         ::testing::Values(TimerCase{"Idle", 0, false},
                                           TimerCase{"Running", 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace e2e
