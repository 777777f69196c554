#include "station_fixture.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {

namespace fs = std::filesystem;

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    // Wakes the loop now and then: the condition may hold without an event of ours.
    QTimer wake;
    wake.start(20);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void StationTest::SetUp() {
    SimTest::SetUp();
    // The engine's port watch and its children read these, as fwload's tests give them.
    fs::create_directories(folder() / "udev");
    ::setenv("FWLOAD_SERIALCOMM", mapPath().c_str(), 1);
    ::setenv("FWLOAD_UDEV_RECORD", (folder() / "udev").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder() / "state").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder() / "no-bus").string()).c_str(), 1);
}

void StationTest::TearDown() {
    devices_.clear();
    for (const char* name :
         {"FWLOAD_SERIALCOMM", "FWLOAD_UDEV_RECORD", "XDG_STATE_HOME", "DBUS_SYSTEM_BUS_ADDRESS"}) {
        ::unsetenv(name);
    }
    SimTest::TearDown();
}

simtest::SimProcess& StationTest::StartDevice(const std::string& name,
                                              std::vector<std::string> knobs) {
    // Each device its own value in the map, as each USB CDC port has.
    char value[32];
    std::snprintf(value, sizeof value, "\\Device\\USBSER%03zu", devices_.size());
    std::vector<std::string> args{
        "--map", mapPath().string(),       "--name", value,
        "--out", DeviceOut(name).string(), "--log",  DeviceLog(name).string()};
    args.insert(args.end(), knobs.begin(), knobs.end());
    devices_.push_back(std::make_unique<simtest::SimProcess>(args));
    EXPECT_TRUE(devices_.back()->ready());
    std::string record = devices_.back()->slavePath();
    std::replace(record.begin(), record.end(), '/', '!');
    // USEC_INITIALIZED as udev gives it: another at each plug-in.
    std::ofstream(folder() / "udev" / record)
        << "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=SN-" << name
        << "\nUSEC_INITIALIZED=" << 1000000 + devices_.size() << "\n";
    return *devices_.back();
}

void StationTest::StopDevice(simtest::SimProcess& device) {
    device.signal(SIGTERM);
    EXPECT_TRUE(device.waitForExit(std::chrono::seconds(30)).has_value());
}

fs::path StationTest::DeviceOut(const std::string& name) const {
    return folder() / ("out-" + name);
}

fs::path StationTest::DeviceLog(const std::string& name) const {
    return folder() / (name + ".log");
}

std::string StationTest::Recorded(const std::string& name, int transfer) const {
    char file[16];
    std::snprintf(file, sizeof file, "%03d.bin", transfer);
    return simtest::readFile(DeviceOut(name) / file);
}

fs::path StationTest::WriteBytes(const std::string& fileName, const Bytes& bytes) {
    const fs::path path = folder() / fileName;
    EXPECT_TRUE(fwimage::WriteFileBytes(path.string(), bytes));
    return path;
}

fs::path StationTest::FirmwareFile(const std::string& fileName, const Bytes& body) {
    return WriteBytes(
        fileName, fwimage::BuildUpdateFile({1, 0, static_cast<std::uint32_t>(body.size())}, body));
}

station::StationOptions StationTest::Options() const {
    station::StationOptions options;
    options.fwloadProgram = QStringLiteral(FWLOAD_PATH);
    options.scanIntervalMs = 100;
    return options;
}

station::DeviceRunState StationTest::RunOf(const station::StationController& controller,
                                           const std::string& port) {
    for (const station::DeviceRunState& run : controller.Runs()) {
        if (run.port == QByteArray::fromStdString(port)) {
            return run;
        }
    }
    return {};
}

station::Profile ProfileOf(station::Kind kind, const fs::path& file) {
    station::Profile profile;
    profile[kind] = {true, QByteArray::fromStdString(file.string())};
    return profile;
}

std::string ReasonOf(const station::DeviceRunState& run) {
    return run.reason.toStdString();
}

std::string WholeArea(const Bytes& body, std::size_t total) {
    std::string contents(body.begin(), body.end());
    contents.resize(total, '\xFF');
    return contents;
}

} // namespace stationtest
