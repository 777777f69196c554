/*
 * Runs the real dialog against simulated devices, with a fresh temporary folder per test that
 * holds the port map, the device's output and its logs. SetUp creates the folder, points the
 * program at the map through the environment and clears the process-wide state, so it has to run
 * before a dialog or device starts. The helpers then drive the dialog through the automation layer
 * and judge the device by its log files. TearDown closes the dialog first, then stops the devices,
 * and removes the folder last, because both still use it until they end.
 */
#include "updater_harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/shared_state.h"
#include "device/reply_handoff.h"
#include "app/step_points.h"
#include "comm/mycomm.h"
#include "platform/win32/win32.h"
#include "sim_fixture.h"
#include "transfer/transfer_state.h"

namespace e2e {

void SetStatusText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_statusText = CString::FromUtf8(text);
}

namespace fs = std::filesystem;

// These globals outlive a single test, so a value left by one would leak into the next. Call it
// while no dialog is open, since a running worker could write to them again.
void ResetSharedState() {
    for (auto* flag : {&g_useFirmware, &g_useVoice, &g_useDatabase, &g_useRadar, &g_useWifi}) {
        *flag = 0;
    }
    {
        // The inner block limits the lock to the texts, so it is released before ResetReplyHandoff
        // is called.
        std::lock_guard<std::mutex> lock(g_textLock);
        for (CString* text :
             {&g_fwPath, &g_voicePath, &g_dbPath, &g_radarPath, &g_wifiPath, &g_fwName,
              &g_voiceName, &g_dbName, &g_radarName, &g_wifiName, &g_statusText}) {
            text->Empty();
        }
    }
    g_linkState = 0;
    g_bootloaderSeen = 0;
    std::fill(std::begin(g_modelName), std::end(g_modelName), 0);
    g_hostIs64Bit = 0;
    ResetReplyHandoff();
    g_downloading = 0;
    g_progressPos = 0;
    g_transferMode = 0;
    g_blockSize = g_blockCount = g_totalBytes = g_packetSize = 0;
}

// Polls every millisecond, testing the condition before the deadline, so a condition that already
// holds succeeds even with a limit of 0.
bool WaitOnThisThread(const std::function<bool()>& condition, int limitMs) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string Utf8(const CString& text) {
    return text.ToUtf8();
}

void UpdaterTest::SetUp() {
    automation::EnsureApplication();
    std::string pattern = (fs::temp_directory_path() / "fwload-e2e.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place. On failure the assertion leaves SetUp
    // with folder_ still empty, which TearDown checks before touching the disk.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ::setenv("FWLOAD_SERIALCOMM", MapPath().c_str(), 1);
    ResetSharedState();
    automation::SetMessageBoxAnswerer([](const automation::MessageBoxSeen&) { return IDOK; });
    automation::ClearMessageBoxesSeen();
    automation::ClearFilePickersSeen();
}

void UpdaterTest::TearDown() {
    // The hook may refer to locals of the test body, which are gone by now, so it is removed
    // before closing the dialog can reach another step point.
    InstallStepHook(nullptr);
    CloseDialog();
    devices_.clear();
    if (folder_.empty()) {
        return;
    }
    if (HasFailure()) {
        // The device's traffic log and records tell what went wrong.
        std::fprintf(stderr, "test folder kept: %s\n", folder_.c_str());
        return;
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// The reference stays valid while more devices start, because the vector holds pointers, and it
// ends with UnplugDevice or TearDown. Devices of one test share the output folder, so give a
// second one its own log name.
simtest::SimProcess& UpdaterTest::StartDevice(std::vector<std::string> knobs,
                                              const std::string& logName) {
    std::vector<std::string> args{"--map", MapPath().string(),      "--out", OutDir().string(),
                                  "--log", SimLog(logName).string()};
    args.insert(args.end(), knobs.begin(), knobs.end());
    devices_.push_back(std::make_unique<simtest::SimProcess>(args));
    EXPECT_TRUE(devices_.back()->ready());
    return *devices_.back();
}

void UpdaterTest::UnplugDevice(simtest::SimProcess& device) {
    device.signal(SIGTERM);
    EXPECT_TRUE(device.waitForExit(std::chrono::seconds(10)).has_value());
    // Destroys the object behind the caller's reference, which must not be used after this call.
    std::erase_if(devices_, [&](const auto& started) { return started.get() == &device; });
}

CfwloadDlg& UpdaterTest::OpenDialog() {
    dlg_ = std::make_unique<CfwloadDlg>();
    EXPECT_TRUE(dlg_->Create(IDD_FWLOAD_DIALOG));
    return *dlg_;
}

// May be called twice: a test can end the dialog itself, and TearDown then finds dlg_ empty.
void UpdaterTest::CloseDialog() {
    if (!dlg_) {
        return;
    }
    // A test's own answerer may hold references to finished locals or keep a box open by returning
    // nullopt, so it is replaced before EXIT can bring one up.
    automation::SetMessageBoxAnswerer([](const automation::MessageBoxSeen&) { return IDOK; });
    if (::IsWindow(dlg_->GetSafeHwnd())) {
        automation::Click(*dlg_, IDC_EXIT);
    }
    dlg_.reset();
}

// Runs the event loop while waiting, so timers and clicks are handled; WaitOnThisThread only
// sleeps.
bool UpdaterTest::WaitUntil(const std::function<bool()>& condition, int limitMs) {
    return automation::RunUntil(condition, limitMs);
}

bool UpdaterTest::WaitConnected(int limitMs) {
    return WaitUntil([&] { return g_bootloaderSeen == 1 && Enabled(IDC_DOWNLOAD); }, limitMs);
}

std::string UpdaterTest::LogText() {
    return Utf8(automation::ControlText(*dlg_, IDC_STATUS_LOG));
}

bool UpdaterTest::Enabled(int id) {
    return automation::ControlEnabled(*dlg_, id);
}

void UpdaterTest::Click(int id) {
    automation::Click(*dlg_, id);
}

void UpdaterTest::Choose(int checkId, int browseId, const fs::path& file) {
    // A click toggles the box, so a kind that is already ticked is left alone; clicking again
    // would deselect it.
    if (automation::CheckState(*dlg_, checkId) == BST_UNCHECKED) {
        Click(checkId);
    }
    // The answer has to be queued first, because the click on the browse button is what opens the
    // picker.
    automation::QueueFilePickerAnswer(file.string());
    Click(browseId);
}

int UpdaterTest::IdentifyRequests(const std::string& logName) const {
    return static_cast<int>(simtest::logLines(SimLog(logName), "EV identify").size());
}

// Numbers are padded to three digits, so transfer 1 is looked up as 001 with the given extension.
fs::path UpdaterTest::Transfer(int number, const char* extension) const {
    char name[32];
    std::snprintf(name, sizeof name, "%03d.%s", number, extension);
    return OutDir() / name;
}

} // namespace e2e
