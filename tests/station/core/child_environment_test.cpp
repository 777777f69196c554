// What the station hands each of its children in its environment: never PGPASSWORD, which
// libpq would take as the site's password where only its own files may give one; the rest,
// PGPASSFILE with it, as the station has it. Every kind of child the station starts is
// looked at: the files' check, a device's run, the site's sync and the question of what it
// holds of a device, and the history's reads.
#include <QFile>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "station/core/device_run.h"
#include "station/core/history_records.h"
#include "station_fixture.h"
#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::RunPhase;
using station::StationController;

class ChildEnvironmentTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        // A site that is configured and away: each child that asks it is told so at once.
        fs::create_directories(folder() / "config" / "fwload");
        std::ofstream(folder() / "config" / "fwload" / "site.conf")
            << "conninfo = host=" << (folder() / "no-server").string()
            << " dbname=fwload user=bench3\nbench = bench-3\n";
        ::setenv("XDG_CONFIG_HOME", (folder() / "config").c_str(), 1);
        ::setenv("PGPASSWORD", "never-to-a-child", 1);
        ::setenv("PGPASSFILE", (folder() / "pgpass").c_str(), 1);
    }
    void TearDown() override {
        for (const char* name : {"XDG_CONFIG_HOME", "PGPASSWORD", "PGPASSFILE"}) {
            ::unsetenv(name);
        }
        StationTest::TearDown();
    }

    // Stands in for fwload: writes down each child's arguments and environment, then is
    // the real fwload.
    QString RecordingFwload() {
        const fs::path program = folder() / "fwload-recording";
        // Each file whole once it is there: its arguments come last.
        std::ofstream(program) << "#!/bin/sh\n"
                               << "cd '" << (folder() / "children").string() << "' || exit 1\n"
                               << "env > new-$$ && mv new-$$ environment-$$\n"
                               << "echo \"$*\" > new-$$ && mv new-$$ arguments-$$\n"
                               << "exec \"" << FWLOAD_PATH << "\" \"$@\"\n";
        ::chmod(program.c_str(), 0755);
        fs::create_directories(folder() / "children");
        return QFile::decodeName(program.c_str());
    }

    // Each child's environment, by its arguments.
    std::map<std::string, std::string> Children() const {
        std::map<std::string, std::string> children;
        for (const auto& entry : fs::directory_iterator(folder() / "children")) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("arguments-")) {
                std::string arguments = simtest::readFile(entry.path());
                if (!arguments.empty()) {
                    arguments.pop_back(); // its line feed
                }
                children[arguments] = simtest::readFile(
                    folder() / "children" / ("environment-" + name.substr(name.find('-') + 1)));
            }
        }
        return children;
    }
};

TEST_F(ChildEnvironmentTest, PgpasswordReachesNoChildAndPgpassfileReachesEach) {
    auto& device = StartDevice("a", TINY);
    const fs::path firmware = FirmwareFile("fw.EFM", fwimage::PatternBody(3000, 7));
    station::StationOptions options = Options();
    options.fwloadProgram = RecordingFwload();
    StationController controller(options);
    std::optional<bool> checked;
    QObject::connect(&controller, &StationController::filesChecked,
                     [&](bool ok, const QStringList&) { checked = ok; });
    const station::Profile profile = ProfileOf(station::Kind::Firmware, firmware);
    controller.CheckProfile(profile);
    ASSERT_TRUE(WaitUntil([&] { return checked.has_value(); }));
    ASSERT_TRUE(*checked);
    ASSERT_TRUE(controller.Arm(profile));
    ASSERT_TRUE(WaitUntil([&] { return RunOf(controller, device.slavePath()).Ended(); }));
    EXPECT_EQ(RunOf(controller, device.slavePath()).phase, RunPhase::Passed)
        << ReasonOf(RunOf(controller, device.slavePath()));
    for (const station::HistorySource source :
         {station::HistorySource::Bench, station::HistorySource::Site}) {
        station::HistoryReader reader(options.fwloadProgram, 60000);
        bool loaded = false;
        QObject::connect(&reader, &station::HistoryReader::loaded, [&] { loaded = true; });
        reader.Load(10, {}, source);
        ASSERT_TRUE(WaitUntil([&] { return loaded; }));
    }

    const auto words = [](const QList<QByteArray>& arguments) {
        return QByteArrayList(arguments).join(' ').toStdString();
    };
    const QByteArray port = QByteArray::fromStdString(device.slavePath());
    const std::vector<std::string> expected{
        "--json --check --files-only " + words(station::FilesArguments(profile, false)),
        words(station::ChildArguments(port, profile, options.childSilenceDeadlineMs, false)),
        "--site-sync --json",
        "--history --site --serial SN-a --json",
        "--history --json",
        "--history --site --json",
    };
    // The sync after the run may still be on its way.
    ASSERT_TRUE(WaitUntil([&] {
        const auto children = Children();
        return std::all_of(expected.begin(), expected.end(), [&](const std::string& arguments) {
            return children.contains(arguments);
        });
    }));
    for (const auto& [arguments, environment] : Children()) {
        SCOPED_TRACE(arguments);
        std::istringstream lines(environment);
        bool passFile = false;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.starts_with("PGPASSWORD=")) << line;
            passFile |= line == "PGPASSFILE=" + (folder() / "pgpass").string();
        }
        EXPECT_TRUE(passFile) << environment;
    }
}

} // namespace
} // namespace stationtest
