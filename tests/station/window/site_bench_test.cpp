// The station with a site: a private PostgreSQL server (one for this test process, a
// database of its own for each test) set up by the real `fwload --site-init`, a bench login
// whose password is in a password file, and the real window, fwload and fwload-sim. The
// status bar says the site's state, in sync or with runs waiting while the server is down;
// a device the site already updated with the armed files is warned of on its tile, one
// updated with other files is not; the history shows the site's runs with their benches,
// and a site away in a line of its own.
#include <QComboBox>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QStatusBar>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "accessible_driver.h"
#include "private_postgres.h"
#include "station_bench.h"
#include "update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using fwsite_test::PrivatePostgres;
using station::Kind;
using station::Profile;

constexpr const char* BENCH_LOGIN = "bench3";
constexpr const char* BENCH_PASSWORD = "a bench's own: secret";

// Started by the first test that needs it, on the main thread, and stopped as the process
// ends.
PrivatePostgres& Server() {
    static PrivatePostgres server;
    return server;
}

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The site's state as the status bar shows it; empty when it shows none.
QString SiteOf(QAccessibleInterface* window) {
    for (QAccessibleInterface* label :
         FindNamedStarting(window, QStringLiteral("site: "), QAccessible::StaticText)) {
        if (!label->state().invisible) {
            return NameOf(label);
        }
    }
    return {};
}

class SiteBenchTest : public StationBench {
protected:
    void SetUp() override {
        StationBench::SetUp();
        PrivatePostgres& server = Server();
        if (!server.Running()) {
            server.Start(); // a test before this one stopped it
        }
        static int databases = 0;
        database_ = "station_site_" + std::to_string(++databases);
        server.Superuser("CREATE DATABASE " + database_);
        const std::string init = std::string(FWLOAD_PATH) + " --site-init --site " +
                                 Quoted(server.SuperuserConninfo(database_)) + " >/dev/null";
        ASSERT_EQ(std::system(init.c_str()), 0) << init;
        // The roles are the server's: the first database's init made the group.
        static bool loginMade = false;
        if (!loginMade) {
            server.CreateBenchLogin(BENCH_LOGIN, BENCH_PASSWORD);
            loginMade = true;
        }
        const fs::path pgpass = folder() / "pgpass";
        server.WritePgpass(pgpass.string(), {{BENCH_LOGIN, BENCH_PASSWORD}});
        ::setenv("PGPASSFILE", pgpass.c_str(), 1);
        fs::create_directories(folder() / "config" / "fwload");
        std::ofstream(folder() / "config" / "fwload" / "site.conf")
            << "conninfo = " << server.BenchConninfo(BENCH_LOGIN, database_)
            << "\nbench = bench-3\n";
    }
    void TearDown() override {
        StationBench::TearDown();
        ::unsetenv("PGPASSFILE");
    }

    // The site's history, as the centre's administrator reads it.
    fwsite_test::Rows Site(const std::string& sql) { return Server().Superuser(sql, database_); }

    // A run in the site as a bench would have pushed it, with one firmware file.
    void SiteRun(const std::string& uuid, const std::string& bench, const std::string& oper,
                 const std::string& serial, const std::string& outcome, const QDateTime& ended,
                 const std::string& sha256) {
        const std::string end = Quoted(ended.toUTC().toString(Qt::ISODateWithMs).toStdString());
        Site("INSERT INTO runs (uuid, bench, operator, model, serial, port, outcome, "
             "exit_status, reason, started, ended, bytes_sent) VALUES (" +
             Quoted(uuid) + ", " + Quoted(bench) + ", " + Quoted(oper) + ", 'PX41DN', " +
             Quoted(serial) + ", '/dev/ttyACM0', " + Quoted(outcome) + ", " +
             (outcome == "updated" ? "0" : "1") + ", '', " + end + ", " + end +
             ", 16384);"
             "INSERT INTO run_files (run_uuid, position, kind, name, size, sha256, bytes_sent) "
             "VALUES (" +
             Quoted(uuid) + ", 0, 'firmware', '/bench/PX41DN.EFM', 16400, " + Quoted(sha256) +
             ", 16384)");
    }

    QString StatusBarSite() { return SiteOf(Window()); }

    std::string database_;
};

std::string Sha256Of(const fs::path& file) {
    QFile in(QString::fromStdString(file.string()));
    EXPECT_TRUE(in.open(QIODevice::ReadOnly));
    return QCryptographicHash::hash(in.readAll(), QCryptographicHash::Sha256).toHex().toStdString();
}

// The local times a moment between these two may be said as, to the minute.
QStringList MinutesBetween(const QDateTime& first, const QDateTime& last) {
    QStringList minutes;
    for (QDateTime at = first.addSecs(-60); at <= last.addSecs(60); at = at.addSecs(60)) {
        minutes << QLocale::c().toString(at.time(), QStringLiteral("HH:mm"));
    }
    return minutes;
}

using NoSiteBenchTest = StationBench;

// A bench without a site: its sync says so, and the window shows nothing of a site.
TEST_F(NoSiteBenchTest, TheStatusBarSaysNothingOfASite) {
    SaveProfile(Profile{});
    station::StationWindow& window = OpenWindow();
    std::optional<station::SiteState> told;
    QObject::connect(&window.Controller(), &station::StationController::siteSynced,
                     [&](const station::SiteState& state) { told = state; });
    ASSERT_TRUE(WaitUntil([&] { return told.has_value(); }));
    EXPECT_EQ(told->configured, station::SiteState::Configured::No);
    EXPECT_EQ(SiteOf(Window()), QString());
    EXPECT_FALSE(window.statusBar()->isVisible());
}

TEST_F(SiteBenchTest, TheStatusBarSaysTheSiteIsInSyncThenThatARunWaitsWhileTheServerIsDown) {
    Profile profile;
    profile[Kind::Firmware] = {
        true,
        QByteArray::fromStdString(Firmware("PX41DN.EFM", fwimage::PatternBody(6000, 3)).string())};
    SaveProfile(profile);
    // The 60 s between syncs never come in this test: only the run's end asks again.
    station::StationOptions options;
    options.siteSyncIntervalMs = 3600000;
    OpenWindow(options);
    ASSERT_TRUE(WaitUntil([&] { return StatusBarSite() == QStringLiteral("site: in sync"); }))
        << StatusBarSite().toStdString();

    Server().Stop();
    const QDateTime down = QDateTime::currentDateTime();
    Device& device = Plug("a", "0042A1");
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(device, QStringLiteral("passed")));
    const QString waiting = QStringLiteral("site: 1 run waiting, unreachable since ");
    ASSERT_TRUE(WaitUntil([&] { return StatusBarSite().startsWith(waiting); }))
        << StatusBarSite().toStdString();
    const QString since = StatusBarSite().mid(waiting.size());
    EXPECT_TRUE(MinutesBetween(down, QDateTime::currentDateTime()).contains(since))
        << since.toStdString();
    // Why, for whoever looks closer.
    QAccessibleInterface* label = FindNamed(Window(), StatusBarSite(), QAccessible::StaticText);
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(DescriptionOf(label).isEmpty());
}

TEST_F(SiteBenchTest, ADeviceTheSiteUpdatedWithTheArmedFilesIsWarnedOfAndStillUpdated) {
    const fs::path firmware = Firmware("PX41DN.EFM", fwimage::PatternBody(6000, 5));
    const fs::path other = Firmware("PX41DN-old.EFM", fwimage::PatternBody(6000, 6));
    // Today, so that the day is said as this year's.
    const QDateTime ended(QDate::currentDate(), QTime(0, 30));
    const struct {
        const char* name;
        std::string serial;
        std::string outcome;
        std::string sha256; // of the file the site's run sent
        bool warned;
    } cases[] = {
        {"updated with the armed files", "0042A1", "updated", Sha256Of(firmware), true},
        {"updated with other files", "0042A2", "updated", Sha256Of(other), false},
        {"failed with the armed files", "0042A3", "failed", Sha256Of(firmware), false},
    };
    for (const auto& c : cases) {
        SiteRun(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(), "bench-3", "ana",
                c.serial, c.outcome, ended, c.sha256);
    }
    Profile profile;
    profile[Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    SaveProfile(profile);
    // Each question the station asks the site is written down once it has been answered.
    const fs::path asked = folder() / "asked";
    const fs::path program = folder() / "fwload-noting-questions";
    std::ofstream(program) << "#!/bin/sh\n"
                           << "case \"$1 $2 $3\" in\n"
                           << "\"--history --site --serial\") \"" << FWLOAD_PATH
                           << "\" \"$@\"; status=$?; echo \"$4\" >> '" << asked.string()
                           << "'; exit $status ;;\n"
                           << "esac\n"
                           << "exec \"" << FWLOAD_PATH << "\" \"$@\"\n";
    fs::permissions(program, fs::perms::owner_all);
    OpenWindowRunning(program);
    std::vector<Device*> devices;
    for (const auto& c : cases) {
        devices.push_back(&Plug(c.name, c.serial));
    }
    ASSERT_TRUE(Arm());

    const QString warning =
        QStringLiteral("updated at bench-3 on %1 with these files")
            .arg(QLocale::c().toString(QDate::currentDate(), QStringLiteral("d MMM")));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        // A warning only: the device is updated all the same.
        EXPECT_TRUE(WaitForTile(*devices[i], QStringLiteral("passed")));
        // Its question answered: what its tile shows of the site is all there is to show.
        ASSERT_TRUE(WaitUntil([&] {
            return simtest::readFile(asked).find(cases[i].serial + "\n") != std::string::npos &&
                   !TileName(*devices[i]).isEmpty();
        }));
        QAccessibleInterface* tile = Tile(Window(), QString::fromStdString(devices[i]->port));
        const auto shown = [&] {
            return FindNamed(tile, warning, QAccessible::StaticText) != nullptr &&
                   DescriptionOf(tile).contains(QStringLiteral("warning: ") + warning);
        };
        if (cases[i].warned) {
            EXPECT_TRUE(WaitUntil(shown)) << DescriptionOf(tile).toStdString();
        } else {
            // Told as the question's child ended: nothing more is on its way.
            ASSERT_TRUE(
                WaitUntil([&] { return ChildWithOption("--serial", cases[i].serial) < 0; }));
            EXPECT_FALSE(shown()) << DescriptionOf(tile).toStdString();
            EXPECT_FALSE(DescriptionOf(tile).contains(QStringLiteral("warning")))
                << DescriptionOf(tile).toStdString();
        }
    }
}

TEST_F(SiteBenchTest, TheHistoryShowsTheSitesRunsWithTheirBenchesAndSaysWhenTheSiteIsAway) {
    const QDateTime now = QDateTime::currentDateTime();
    SiteRun("11111111-1111-4111-8111-111111111111", "bench-3", "ana", "0042A1", "updated",
            now.addSecs(-3600), std::string(64, 'a'));
    SiteRun("22222222-2222-4222-8222-222222222222", "bench-7", "bo", "0042B7", "failed",
            now.addSecs(-60), std::string(64, 'b'));
    SaveProfile(Profile{});
    OpenWindow();
    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("History"), QAccessible::Button)));
    QAccessibleInterface* dialog = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        dialog = FindNamed(ApplicationRoot(), QStringLiteral("History"), QAccessible::Dialog);
        return dialog != nullptr;
    }));
    QAccessibleInterface* sourceObject =
        FindNamed(dialog, QStringLiteral("This bench"), QAccessible::ComboBox);
    ASSERT_NE(sourceObject, nullptr);
    auto* source = qobject_cast<QComboBox*>(sourceObject->object());
    ASSERT_NE(source, nullptr);
    source->setCurrentIndex(source->findText(QStringLiteral("Site")));

    const auto column = [&](const char* header) {
        return ColumnCells(FindNamed(dialog, QStringLiteral("Recorded runs")),
                           QString::fromLatin1(header));
    };
    ASSERT_TRUE(WaitUntil([&] { return column("Bench").size() == 2; }))
        << column("Bench").join(", ").toStdString();
    EXPECT_EQ(column("Bench"), (QStringList{"bench-7", "bench-3"}));
    EXPECT_EQ(column("Operator"), (QStringList{"bo", "ana"}));
    EXPECT_EQ(column("Serial number"), (QStringList{"0042B7", "0042A1"}));
    EXPECT_EQ(column("Outcome"), (QStringList{"failed", "updated"}));

    Server().Stop();
    ASSERT_TRUE(Press(FindNamed(dialog, QStringLiteral("Reload"), QAccessible::Button)));
    const QString away = QStringLiteral("The site's history could not be read: ");
    ASSERT_TRUE(WaitUntil(
        [&] { return !FindNamedStarting(dialog, away, QAccessible::StaticText).empty(); }));
    EXPECT_TRUE(column("Bench").isEmpty());
}

} // namespace
} // namespace stationtest
