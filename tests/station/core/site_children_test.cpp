// The station's site children against stand-ins for fwload (shell scripts, no site): the
// sync's state however the child ends, never two syncs at once, a sync killed with the
// station, and the question of what the site holds of a device, given up when the site
// does not answer.
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "sim_fixture.h"
#include "station/core/site_lookup.h"
#include "station/core/site_sync.h"
#include "station_fixture.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::SiteState;

class SiteChildrenTest : public ::testing::Test {
protected:
    // A stand-in for fwload: records its arguments, then runs the body.
    QString StandIn(const std::string& body) {
        const fs::path script = Folder() / "fwload-stand-in";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "D='" << Folder().string() << "'\n"
                              << "echo \"$*\" >> \"$D/arguments\"\n"
                              << body << "\n";
        ::chmod(script.c_str(), 0755);
        return QFile::decodeName(script.c_str());
    }
    fs::path Folder() const { return fs::path(folder_.path().toStdString()); }
    std::string Read(const char* name) const { return simtest::readFile(Folder() / name); }

private:
    QTemporaryDir folder_;
};

// Whether the text starts with the start; an empty start: whether it is empty.
bool Begins(const QString& text, const QString& start) {
    return start.isEmpty() ? text.isEmpty() : text.startsWith(start);
}

const std::string IN_SYNC = R"(echo '{"event":"site","configured":true,"reachable":true,)"
                            R"("pushed":1,"waiting":0,"unreachable_since":null,"error":null}')";

TEST_F(SiteChildrenTest, TheSitesStateIsWhatItsSyncTold) {
    const struct {
        const char* name;
        std::string body;
        SiteState::Configured configured;
        QString words;   // the start of them; empty: none
        QString details; // the start of them; empty: none
    } cases[] = {
        {"no site configured",
         R"(echo '{"event":"site","configured":false,"reachable":false,"pushed":0,"waiting":0,)"
         R"("unreachable_since":null,"error":"no site is configured"}'; exit 2)",
         SiteState::Configured::No, "", "no site is configured"},
        {"no site configured, said on standard error only",
         "echo 'fwload: no site is configured: give --site CONNINFO or write site.conf' >&2; "
         "exit 2",
         SiteState::Configured::No, "", ""},
        {"in sync", IN_SYNC, SiteState::Configured::Yes, "site: in sync", ""},
        {"unreachable",
         R"(echo '{"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":3,)"
         R"("unreachable_since":"2027-01-02T10:42:00.000Z","error":"could not connect to )"
         R"(server: No such file or directory"}'; exit 8)",
         SiteState::Configured::Yes, "site: 3 runs waiting, unreachable since ",
         "could not connect to server: No such file or directory"},
        {"a site whose configuration is refused",
         R"(echo '{"event":"site","configured":true,"reachable":false,"pushed":0,"waiting":0,)"
         R"("unreachable_since":null,"error":"the connection string holds a )"
         R"(password"}'; exit 2)",
         SiteState::Configured::Yes, "site: not used, its configuration was refused",
         "the connection string holds a password"},
        {"a failure of another kind", "echo 'fwload: out of memory' >&2; exit 1",
         SiteState::Configured::NotKnown, "site: state not known",
         "fwload --site-sync exited with status 1: fwload: out of memory"},
        {"a sync that hangs", "exec sleep 600", SiteState::Configured::NotKnown,
         "site: state not known", "fwload --site-sync did not end within 1 s and was stopped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        station::SiteSync sync(StandIn(c.body), 3600000, 1000);
        std::optional<SiteState> told;
        QObject::connect(&sync, &station::SiteSync::synced,
                         [&](const SiteState& state) { told = state; });
        sync.Start();
        ASSERT_TRUE(WaitUntil([&] { return told.has_value(); }, std::chrono::seconds(60)));
        EXPECT_EQ(told->configured, c.configured);
        EXPECT_TRUE(Begins(told->words, c.words)) << told->words.toStdString();
        EXPECT_TRUE(Begins(told->details, c.details)) << told->details.toStdString();
        EXPECT_EQ(sync.State(), *told);
        EXPECT_EQ(Read("arguments"), "--site-sync --json\n");
        fs::remove(Folder() / "arguments");
    }
}

TEST_F(SiteChildrenTest, SyncsAskedForWhileOneRunsMakeOneMoreAfterIt) {
    // Each sync holds a folder while it runs: a second at once would find it there.
    station::SiteSync sync(StandIn("mkdir \"$D/running\" || echo overlap >> \"$D/overlaps\"\n"
                                   "sleep 0.3\n"
                                   "rmdir \"$D/running\"\n" +
                                   IN_SYNC),
                           3600000, 60000);
    int synced = 0;
    QObject::connect(&sync, &station::SiteSync::synced, [&] { ++synced; });
    sync.Start();
    ASSERT_TRUE(WaitUntil([&] { return !Read("arguments").empty(); }, std::chrono::seconds(60)));
    sync.Kick();
    sync.Kick();
    sync.Kick();
    ASSERT_TRUE(WaitUntil([&] { return synced == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(Read("arguments"), "--site-sync --json\n--site-sync --json\n");
    EXPECT_EQ(Read("overlaps"), "");
    EXPECT_EQ(sync.State().words, "site: in sync");
}

TEST_F(SiteChildrenTest, ASyncThatHangsIsKilledWithTheStation) {
    auto sync = std::make_unique<station::SiteSync>(StandIn("echo $$ > \"$D/pid\"\nexec sleep 600"),
                                                    3600000, 600000);
    sync->Start();
    ASSERT_TRUE(WaitUntil([&] { return Read("pid").ends_with("\n"); }, std::chrono::seconds(60)));
    const pid_t pid = std::stoi(Read("pid"));
    sync.reset();
    // Killed and reaped as the station ends: there is no such process any more.
    EXPECT_NE(::kill(pid, 0), 0);
    EXPECT_EQ(errno, ESRCH);
}

const std::string SITE_RUNS =
    R"(echo '{"event":"history","uuid":"1","bench":"bench-3","operator":"ana",)"
    R"("serial":"0042A1","started":"2027-01-04T09:00:00.000Z","ended":"2027-01-04T09:01:00.000Z",)"
    R"("files":[],"outcome":"failed","status":1,"reason":"x","sent_by":"bench3"}'
echo '{"event":"history","uuid":"2","bench":"bench-3","operator":"ana",)"
    R"("serial":"0042A1","started":"2027-01-02T10:41:00.000Z","ended":"2027-01-02T10:42:00.000Z",)"
    R"("files":[{"kind":"firmware","path":"/b/fw.EFM","size":10,"sha256":"ab","bytes_sent":10,)"
    R"("set":null}],"outcome":"updated","status":0,"reason":"","sent_by":"bench3"}'
echo '{"event":"history","uuid":"3","bench":"bench-9","operator":"bo",)"
    R"("serial":"0042A1X","started":"2027-01-03T10:41:00.000Z","ended":"2027-01-03T10:42:00.000Z",)"
    R"("files":[],"outcome":"updated","status":0,"reason":"","sent_by":"bench9"}')";

TEST_F(SiteChildrenTest, TheSiteIsAskedForADevicesNewestSuccessAndGivenUpWhenItIsAway) {
    const struct {
        const char* name;
        std::string body;
        bool answered;
        QString uuid; // of the success told; empty: none
    } cases[] = {
        {"the site holds a success", SITE_RUNS, true, "2"},
        {"the site holds no run of it", "exit 0", true, ""},
        {"the site cannot be reached", "echo 'fwload: could not connect to server' >&2; exit 1",
         false, ""},
        {"no site configured", "exit 2", false, ""},
        {"the site does not answer", "exec sleep 600", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QObject owner;
        int answers = 0;
        std::optional<station::HistoryRecord> success;
        station::LookUpSiteSuccess(&owner, StandIn(c.body), QStringLiteral("0042A1"), 1000,
                                   [&](const std::optional<station::HistoryRecord>& told) {
                                       ++answers;
                                       success = told;
                                   });
        // Once its child has gone, nothing more comes.
        ASSERT_TRUE(
            WaitUntil([&] { return owner.children().isEmpty(); }, std::chrono::seconds(60)));
        EXPECT_EQ(answers, c.answered ? 1 : 0);
        EXPECT_EQ(success ? success->uuid : QString(), c.uuid);
        EXPECT_EQ(Read("arguments"), "--history --site --serial 0042A1 --json\n");
        fs::remove(Folder() / "arguments");
    }
}

} // namespace
} // namespace stationtest
