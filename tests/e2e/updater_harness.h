// The real main dialog on Qt's offscreen platform, wired to a test folder's serial-port
// map, with the simulated device as its peer.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/fwloaddlg.h"
#include "platform/afx/afx_test.h"
#include "sim_process.h"

namespace e2e {

// Generous limits: the tests wait on conditions, never on a fixed time.
constexpr int CONNECT_LIMIT_MS = 15000;
// A run of thousands of packets under a sanitizer on a loaded machine takes minutes.
constexpr int TRANSFER_LIMIT_MS = 600000;

// Resets every shared variable to its value at process start.
void ResetSharedState();

// For a step hook (which runs on the thread that reached the point, and may not run the
// event loop): waits until condition() holds or the limit has passed; returns condition().
bool WaitOnThisThread(const std::function<bool()>& condition, int limitMs = CONNECT_LIMIT_MS);

std::string Utf8(const CString& text);

// The status log's own texts: its rule and the line of a connected PX41DN.
inline const std::string kRule(83, '-');
inline const std::string kConnectedLine = "PX41DN is connected.\r\n";
// What the worker's status text holds, as it sets it (under its lock).
void SetStatusText(const std::string& text);

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a simulated device listed in this test's map.
    simtest::SimProcess& StartDevice(std::vector<std::string> knobs = {},
                                     const std::string& logName = "sim.log");
    // Unplugs it (SIGTERM: it leaves the map and closes its port), waits for its end and
    // forgets it.
    void UnplugDevice(simtest::SimProcess& device);

    // Creates the main dialog (modeless; timers and notices run while the test waits).
    CfwloadDlg& OpenDialog();
    // Ends the dialog as EXIT does and destroys it.
    void CloseDialog();

    bool WaitUntil(const std::function<bool()>& condition, int limitMs = CONNECT_LIMIT_MS);
    bool WaitConnected(int limitMs = CONNECT_LIMIT_MS);
    std::string LogText();
    bool Enabled(int id);
    void Click(int id);

    // Ticks the kind and picks the file for it through the real picker.
    void Choose(int checkId, int browseId, const std::filesystem::path& file);

    int IdentifyRequests(const std::string& logName = "sim.log") const;
    std::filesystem::path Folder() const { return folder_; }
    std::filesystem::path MapPath() const { return folder_ / "serialcomm"; }
    std::filesystem::path OutDir() const { return folder_ / "device"; }
    std::filesystem::path SimLog(const std::string& logName = "sim.log") const {
        return folder_ / logName;
    }
    std::filesystem::path Transfer(int number, const char* extension) const;

    std::unique_ptr<CfwloadDlg> dlg_;

private:
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<simtest::SimProcess>> devices_;
};

} // namespace e2e

namespace e2e {

// Descriptors and threads of this process, to show that nothing accumulates.
int OpenDescriptorCount();
int ThreadCount();

// A device played by the test on a real pseudo-terminal: listed in the map, it answers
// every identification request with the given blocks, each its own delivery.
class ScriptedDevice {
public:
    ScriptedDevice(const std::filesystem::path& mapPath, std::vector<std::string> blocks);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    int Requests() const { return requests_.load(); }

private:
    void Serve();

    int master_ = -1;
    int slave_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::vector<std::string> blocks_;
    std::atomic<int> requests_{0};
    std::thread thread_;
};

} // namespace e2e
