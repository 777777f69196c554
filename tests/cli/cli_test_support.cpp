#include "cli_test_support.h"

#include <algorithm>
#include <csignal>
#include <cstdio>

#include "tools/fwload-image/update_file_builder.h"

namespace clitest {

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

namespace fs = std::filesystem;

void CommandTest::TearDown() {
    devices_.clear();
    SimTest::TearDown();
}

simtest::SimProcess& CommandTest::StartDevice(const std::string& name,
                                              std::vector<std::string> knobs) {
    std::vector<std::string> args{"--map", mapPath().string(),
                                  "--out", DeviceOut(name).string(),
                                  "--log", DeviceLog(name).string()};
    args.insert(args.end(), knobs.begin(), knobs.end());
    devices_.push_back(std::make_unique<simtest::SimProcess>(args));
    EXPECT_TRUE(devices_.back()->ready());
    return *devices_.back();
}

fs::path CommandTest::DeviceOut(const std::string& name) const {
    return folder() / ("out-" + name);
}

fs::path CommandTest::DeviceLog(const std::string& name) const {
    return folder() / (name + ".log");
}

std::string CommandTest::Recorded(const std::string& name, int transfer) const {
    char file[16];
    std::snprintf(file, sizeof file, "%03d.bin", transfer);
    return simtest::readFile(DeviceOut(name) / file);
}

fs::path CommandTest::HistoryPath() const {
    return folder() / "state" / "fwload" / "history.db";
}

void CommandTest::StopDevice(simtest::SimProcess& device) {
    device.signal(SIGTERM);
    EXPECT_TRUE(device.waitForExit(std::chrono::seconds(30)).has_value());
}

fs::path CommandTest::WriteBytes(const std::string& fileName, const Bytes& bytes) {
    const fs::path path = folder() / fileName;
    EXPECT_TRUE(fwimage::WriteFileBytes(path.string(), bytes));
    return path;
}

fs::path CommandTest::FirmwareFile(const std::string& fileName, const Bytes& body) {
    return WriteBytes(
        fileName, fwimage::BuildUpdateFile({1, 0, static_cast<std::uint32_t>(body.size())}, body));
}

std::map<std::string, std::string> CommandTest::Environment() const {
    // The history goes into the test's folder, never into the user's, and so do the trusted
    // keys and the policy (a user's policy requiring signed sets is no part of a test). No
    // system bus: an update asks logind for an inhibitor, and the machine's own logind is
    // no part of a test (a test that wants a bus gives its own).
    return {{"FWLOAD_SERIALCOMM", mapPath().string()},
            {"XDG_STATE_HOME", (folder() / "state").string()},
            {"XDG_CONFIG_HOME", (folder() / "config").string()},
            {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (folder() / "no-system-bus").string()}};
}

std::string WholeArea(const Bytes& body, std::size_t total) {
    std::string contents(body.begin(), body.end());
    contents.resize(total, '\xFF');
    return contents;
}

} // namespace clitest
