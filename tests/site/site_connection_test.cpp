// The connection under trouble: a wrong password refused as libpq says it and shown nowhere;
// a push stopped in its transaction leaves nothing on the site; a server lost in the middle
// of a push leaves nothing either, and the same push goes once it is back.
#include <atomic>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "site/site_push.h"
#include "site/site_schema.h"
#include "site_scene.h"

namespace {

using namespace fwsite;
using namespace fwsite_test;

std::vector<SiteRun> Batch(int first, int count) {
    std::vector<SiteRun> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(MakeRun(first + i));
    }
    return runs;
}

// The superuser holding the runs against every insert until it rolls back.
struct InsertBlocker {
    SiteConnection admin;
    explicit InsertBlocker(const SiteScene& scene) : admin(scene.AdminConninfo()) {
        EXPECT_EQ(admin.Connect(GenerousWait()), std::nullopt);
        EXPECT_TRUE(std::holds_alternative<SiteConnection::Rows>(
            admin.Exec("BEGIN; LOCK TABLE runs IN EXCLUSIVE MODE", {}, GenerousWait())));
    }
    void Release() { (void)admin.Exec("ROLLBACK", {}, GenerousWait()); }
};

// True once the login's push waits on the lock: inside its transaction, mid-statement.
bool PushWaitsOnLock(const SiteScene& scene, const std::string& login) {
    return WaitUntil([&] {
        return scene.Count("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + login +
                           "' AND wait_event_type = 'Lock'") == 1;
    });
}

bool LoginGone(const SiteScene& scene, const std::string& login) {
    return WaitUntil([&] {
        return scene.Count("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + login +
                           "'") == 0;
    });
}

TEST(SiteConnection, AWrongPasswordIsRefusedAndShownNowhere) {
    SiteScene scene;
    const std::string wrong = "wrong horse battery";
    const std::string pgpass = scene.pgpass + ".wrong";
    scene.server.WritePgpass(pgpass, {{scene.bench1, wrong}});
    SiteConnection bench(scene.server.BenchConninfo(scene.bench1, scene.database) +
                         " passfile=" + pgpass);
    const std::optional<std::string> error = bench.Connect(GenerousWait());
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("password authentication failed for user \"" + scene.bench1 + "\""),
              std::string::npos)
        << *error;
    EXPECT_EQ(error->find(wrong), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos) << *error;
    EXPECT_FALSE(bench.Connected());
    EXPECT_EQ(std::get<std::string>(bench.Exec("SELECT 1", {}, GenerousWait())),
              "not connected to the site");

    // A password in the connection string is not even tried, and not repeated.
    SiteConnection given(scene.Conninfo(scene.bench1) + " password=hunter2");
    const std::optional<std::string> refused = given.Connect(GenerousWait());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "the site's connection string holds a password: give it in ~/.pgpass, "
                        "PGPASSFILE or a service file instead");
    EXPECT_EQ(
        scene.Count("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + scene.bench1 + "'"),
        0);

    // The right one, and the connection names itself.
    SiteConnection right(scene.Conninfo(scene.bench1));
    ASSERT_EQ(right.Connect(GenerousWait()), std::nullopt);
    EXPECT_EQ(scene.Superuser("SELECT application_name FROM pg_stat_activity WHERE usename = '" +
                              scene.bench1 + "'"),
              (Rows{{"fwload"}}));
}

TEST(SiteConnection, APushStoppedInItsTransactionLeavesNothing) {
    SiteScene scene;
    const std::vector<SiteRun> runs = Batch(1, 20);
    InsertBlocker blocker(scene);
    SiteConnection bench(scene.Conninfo(scene.bench1));
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    int stop[2];
    ASSERT_EQ(::pipe(stop), 0);
    std::optional<std::string> stopped;
    std::thread push([&] { stopped = PushRuns(bench, runs, WaitFor(GENEROUS, stop[0])); });
    const bool waited = PushWaitsOnLock(scene, scene.bench1);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    push.join();
    ::close(stop[0]);
    ::close(stop[1]);
    ASSERT_TRUE(waited);
    EXPECT_EQ(stopped, "stopped before the site answered");
    EXPECT_FALSE(bench.Connected());

    // The server rolls the dropped push back once the lock lets it go on.
    blocker.Release();
    ASSERT_TRUE(LoginGone(scene, scene.bench1));
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 0);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 0);

    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    ASSERT_EQ(PushRuns(bench, runs, GenerousWait()), std::nullopt);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 20);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 40);

    // A stop already given: nothing is begun.
    ASSERT_EQ(::pipe(stop), 0);
    ASSERT_EQ(::write(stop[1], "x", 1), 1);
    const std::vector<SiteRun> more = Batch(100, 2);
    EXPECT_EQ(PushRuns(bench, more, WaitFor(GENEROUS, stop[0])),
              "stopped before the site answered");
    SiteConnection late(scene.Conninfo(scene.bench1));
    EXPECT_EQ(late.Connect(WaitFor(GENEROUS, stop[0])), "stopped before the site answered");
    ::close(stop[0]);
    ::close(stop[1]);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 20);
}

TEST(SiteConnection, AServerLostMidPushLeavesNothingAndTheSamePushGoesOnceBack) {
    SiteScene scene;
    PrivatePostgres& server = scene.server;
    const std::vector<SiteRun> runs = Batch(1, 50);

    // Lost between the connection and the push.
    SiteConnection bench(scene.Conninfo(scene.bench1));
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    server.Kill();
    const std::optional<std::string> lost = PushRuns(bench, runs, GenerousWait());
    ASSERT_TRUE(lost.has_value());
    EXPECT_EQ(lost->find('\n'), std::string::npos) << *lost;
    EXPECT_FALSE(bench.Connected());
    const std::optional<std::string> down = bench.Connect(GenerousWait());
    ASSERT_TRUE(down.has_value());
    EXPECT_NE(down->find("Connection refused"), std::string::npos) << *down;

    // Lost while the push waits inside its transaction.
    server.Start();
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    std::optional<std::string> killed;
    {
        InsertBlocker blocker(scene);
        std::thread push([&] { killed = PushRuns(bench, runs, GenerousWait()); });
        const bool waited = PushWaitsOnLock(scene, scene.bench1);
        server.Kill();
        push.join();
        ASSERT_TRUE(waited);
    }
    ASSERT_TRUE(killed.has_value());
    EXPECT_EQ(killed->find('\n'), std::string::npos) << *killed;
    EXPECT_FALSE(bench.Connected());

    server.Start();
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 0);
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    ASSERT_EQ(PushRuns(bench, runs, GenerousWait()), std::nullopt);
    ASSERT_EQ(PushRuns(bench, runs, GenerousWait()), std::nullopt);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 50);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 100);
}

} // namespace
