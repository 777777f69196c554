#include "station_bench.h"

#include <QAccessible>
#include <QDir>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "accessible_driver.h"
#include "sim_fixture.h"
#include "update_file_builder.h"

namespace stationtest {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> MapLines(const fs::path& map) {
    std::vector<std::string> lines;
    std::istringstream text(simtest::readFile(map));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

void WriteWhole(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".new";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path); // the station never reads half a map
}

std::string ReadCmdline(pid_t pid) {
    return simtest::readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
}

pid_t ParentOf(pid_t pid) {
    std::istringstream stat(simtest::readFile(fs::path("/proc") / std::to_string(pid) / "stat"));
    std::string field;
    // pid (comm) state ppid: comm may hold spaces, so read past its closing bracket.
    std::getline(stat, field, ')');
    char state = 0;
    pid_t parent = -1;
    stat >> state >> parent;
    return parent;
}

} // namespace

void StationBench::SetUp() {
    std::string pattern = (fs::temp_directory_path() / "fwload-station-test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::create_directories(folder_ / "config");
    fs::create_directories(folder_ / "state");
    fs::create_directories(folder_ / "udev");
    // The station and its children see the bench's map, keep the profile and the history
    // in its folder, and have no bus: the machine's own logind and notification service
    // are no part of a test (a missing bus changes nothing).
    ::setenv("FWLOAD_SERIALCOMM", (folder_ / "serialcomm").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (folder_ / "state").c_str(), 1);
    ::setenv("FWLOAD_UDEV_RECORD", (folder_ / "udev").c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (folder_ / "no-bus").string()).c_str(), 1);
}

namespace {

// The last lines of each device's traffic, for a failure to show whether the device heard
// the host and answered it.
void PrintTrafficEnds(const std::vector<std::unique_ptr<Device>>& devices) {
    constexpr std::size_t LINES = 6;
    constexpr std::size_t WIDTH = 72;
    for (const auto& device : devices) {
        std::vector<std::string> lines;
        std::istringstream text(simtest::readFile(device->log));
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line.size() > WIDTH ? line.substr(0, WIDTH) + " ..." : line);
        }
        std::fprintf(stderr, "%s on %s, the end of its traffic:\n", device->name.c_str(),
                     device->port.c_str());
        for (std::size_t i = lines.size() > LINES ? lines.size() - LINES : 0; i < lines.size();
             ++i) {
            std::fprintf(stderr, "    %s\n", lines[i].c_str());
        }
    }
}

} // namespace

void StationBench::TearDown() {
    if (HasFailure()) {
        PrintTrafficEnds(devices_);
    }
    window_.reset(); // its children are killed and reaped with it
    devices_.clear();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

Device& StationBench::Plug(const std::string& name, const std::string& serial,
                           const std::vector<std::string>& knobs) {
    // Each device its own value in the shared map, as each USB CDC port has on a machine.
    char valueName[32];
    std::snprintf(valueName, sizeof valueName, "\\Device\\USBSER%03zu", devices_.size());
    return PlugInto(valueName, name, serial, knobs);
}

Device& StationBench::PlugInto(const std::string& valueName, const std::string& name,
                               const std::string& serial, const std::vector<std::string>& knobs) {
    auto device = std::make_unique<Device>();
    device->valueName = valueName;
    device->name = name;
    device->serial = serial;
    device->out = folder_ / ("out-" + name);
    device->log = folder_ / (name + ".log");
    std::vector<std::string> args{"--map",         (folder_ / "serialcomm").string(),
                                  "--out",         device->out.string(),
                                  "--log",         device->log.string(),
                                  "--block-size",  std::to_string(BLOCK_SIZE),
                                  "--block-count", std::to_string(BLOCK_COUNT)};
    args.insert(args.end(), {"--name", valueName});
    args.insert(args.end(), knobs.begin(), knobs.end());
    device->sim = std::make_unique<simtest::SimProcess>(args);
    EXPECT_TRUE(device->sim->ready()) << name;
    device->port = device->sim->slavePath();
    if (!serial.empty()) {
        // The udev record of this port alone, as udev keeps one per device.
        std::string file = device->port;
        std::replace(file.begin(), file.end(), '/', '!');
        // USEC_INITIALIZED as udev gives it: another at each plug-in.
        WriteWhole(folder_ / "udev" / file,
                   "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=" + serial +
                       "\nUSEC_INITIALIZED=" + std::to_string(1000000 + devices_.size()) + "\n");
    }
    devices_.push_back(std::move(device));
    return *devices_.back();
}

void StationBench::Unplug(const Device& device) {
    const fs::path map = folder_ / "serialcomm";
    std::string text;
    for (const std::string& line : MapLines(map)) {
        if (!line.ends_with("=" + device.port)) {
            text += line + "\n";
        }
    }
    WriteWhole(map, text);
}

void StationBench::Pull(Device& device) {
    device.sim->signal(SIGTERM);
    EXPECT_TRUE(device.sim->waitForExit(std::chrono::seconds(30)).has_value()) << device.name;
}

void StationBench::Replug(const Device& device) {
    const fs::path map = folder_ / "serialcomm";
    std::vector<std::string> lines = MapLines(map);
    // Into the same slot: the map line it had.
    lines.push_back(device.valueName + "=" + device.port);
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\n";
    }
    WriteWhole(map, text);
}

fs::path StationBench::Firmware(const std::string& fileName, const Bytes& body) {
    const fs::path path = folder_ / fileName;
    EXPECT_TRUE(fwimage::WriteFileBytes(
        path.string(),
        fwimage::BuildUpdateFile({1, 0, static_cast<std::uint32_t>(body.size())}, body)));
    return path;
}

fs::path StationBench::Data(const std::string& fileName, std::uint32_t address, const Bytes& body) {
    const fs::path path = folder_ / fileName;
    EXPECT_TRUE(fwimage::WriteFileBytes(
        path.string(),
        fwimage::BuildUpdateFile({2, address, static_cast<std::uint32_t>(body.size())}, body)));
    return path;
}

void StationBench::SaveProfile(const station::Profile& profile) {
    QString error;
    ASSERT_TRUE(station::SaveProfile(profile, station::DefaultProfileFile(), &error))
        << error.toStdString();
}

station::StationWindow& StationBench::OpenWindow() {
    return OpenWindow(station::StationOptions{});
}

station::StationWindow& StationBench::OpenWindow(station::StationOptions options) {
    return OpenWindowRunning(FWLOAD_PATH, std::move(options));
}

station::StationWindow& StationBench::OpenWindowRunning(const fs::path& program,
                                                        station::StationOptions options) {
    options.fwloadProgram = QString::fromStdString(program.string());
    window_ = std::make_unique<station::StationWindow>(options, station::DefaultProfileFile());
    window_->show();
    return *window_;
}

QAccessibleInterface* StationBench::Window() {
    return QAccessible::queryAccessibleInterface(window_.get());
}

::testing::AssertionResult StationBench::Arm() {
    if (!Press(FindNamed(Window(), QStringLiteral("Arm"), QAccessible::Button))) {
        return ::testing::AssertionFailure() << "no Arm button to press";
    }
    WaitUntil(
        [this] {
            return FindNamed(Window(), QStringLiteral("Disarm"), QAccessible::Button) != nullptr ||
                   !FindNamedStarting(Window(), QStringLiteral("Not armed"),
                                      QAccessible::StaticText)
                        .empty();
        },
        std::chrono::seconds(60));
    if (FindNamed(Window(), QStringLiteral("Disarm"), QAccessible::Button) == nullptr) {
        QString said;
        for (QAccessibleInterface* label : Descendants(Window())) {
            if (label->role() == QAccessible::StaticText) {
                said += NameOf(label) + QStringLiteral(" | ");
            }
        }
        return ::testing::AssertionFailure()
               << "not armed; the window says: " << said.toStdString();
    }
    return ::testing::AssertionSuccess();
}

QString StationBench::TileName(const Device& device) {
    return stationtest::TileName(Window(), QString::fromStdString(device.port));
}

QString StationBench::SlotLabel(const Device& device) {
    return QString::fromStdString(device.valueName.substr(device.valueName.rfind('\\') + 1));
}

::testing::AssertionResult StationBench::WaitForTile(const Device& device, const QString& words,
                                                     std::chrono::seconds limit) {
    // The slot's label comes first: the operator may have named it.
    const QString expected =
        QStringLiteral(", ") + QString::fromStdString(device.port) + QStringLiteral(": ") + words;
    if (WaitUntil([&] { return TileName(device).contains(expected); }, limit)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << device.name << "'s tile says \"" << TileName(device).toStdString() << "\", not \""
           << expected.toStdString() << "\"";
}

std::string StationBench::Recorded(const Device& device, int transfer) const {
    char file[16];
    std::snprintf(file, sizeof file, "%03d.bin", transfer);
    return simtest::readFile(device.out / file);
}

int StationBench::Transfers(const Device& device) const {
    int count = 0;
    char file[16];
    for (;; ++count) {
        std::snprintf(file, sizeof file, "%03d.txt", count + 1);
        if (!fs::exists(device.out / file)) {
            return count;
        }
    }
}

std::size_t StationBench::WritesReceived(const Device& device) const {
    return simtest::logLines(device.log, "RX ").size();
}

std::string Padded(const Bytes& body, std::size_t total) {
    std::string contents(body.begin(), body.end());
    contents.resize(std::max(total, contents.size()), '\xFF');
    return contents;
}

pid_t ChildWithOption(const std::string& option, const std::string& value) {
    std::error_code error;
    for (fs::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) {
            continue;
        }
        const pid_t pid = std::stoi(name);
        if (ParentOf(pid) != ::getpid()) {
            continue;
        }
        std::vector<std::string> args;
        std::istringstream cmdline(ReadCmdline(pid));
        for (std::string arg; std::getline(cmdline, arg, '\0');) {
            args.push_back(arg);
        }
        if (args.empty() || fs::path(args.front()).filename() != "fwload") {
            continue;
        }
        for (std::size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == option && args[i + 1] == value) {
                return pid;
            }
        }
    }
    return -1;
}

pid_t ChildFor(const std::string& port) {
    return ChildWithOption("--port", port);
}

} // namespace stationtest
