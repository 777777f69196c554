// The outbox pushed to a real PostgreSQL server (the tests' private one): each run as the
// site keeps it, oldest first in batches, a batch the site refuses left waiting with all
// after it, the backoff obeyed only by the background push, the history's site lock (two
// pushers at once push each run once), and the push thread kicked from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/site_outbox.h"
#include "cli/site/background_push.h"
#include "cli/site/outbox_sync.h"
#include "private_postgres.h"
#include "site/site_connection.h"
#include "site/site_schema.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fwcli::HistoryFile;
using fwcli::HistoryRecord;
using fwcli::SyncOutbox;
using fwcli::SyncReport;

// Long enough for a push of a few thousand runs under a sanitizer on a loaded machine.
constexpr auto PUSH_LIMIT = 120s;

fwsite::SiteWait Patient() {
    return fwsite::WaitFor(PUSH_LIMIT);
}

// One server for the process, initialised, with a bench login whose password is in a file.
class SiteServer {
public:
    SiteServer() {
        fwsite::SiteConnection admin(server_.SuperuserConninfo());
        if (const auto why = admin.Connect(Patient())) {
            throw std::runtime_error("cannot reach the private server: " + *why);
        }
        const auto applied = fwsite::InitSite(admin, Patient());
        if (const auto* why = std::get_if<std::string>(&applied)) {
            throw std::runtime_error("cannot make the site's schema: " + *why);
        }
        server_.CreateBenchLogin("bench_unit", "unit pass");
        pgpass_ = server_.SocketFolder() + "/pgpass";
        server_.WritePgpass(pgpass_, {{"bench_unit", "unit pass"}});
    }

    fwsite_test::PrivatePostgres& server() { return server_; }
    fwsite::SiteConfig Site() const {
        return {server_.BenchConninfo("bench_unit") + " passfile=" + pgpass_, "bench-u", "test"};
    }
    std::int64_t Count(const std::string& sql) const {
        return std::stoll(*server_.Superuser(sql).at(0).at(0));
    }

private:
    fwsite_test::PrivatePostgres server_;
    std::string pgpass_;
};

class OutboxSyncTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { site_ = new SiteServer(); }
    static void TearDownTestSuite() {
        delete site_;
        site_ = nullptr;
    }

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fwload-sync-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        site_->server().Superuser("TRUNCATE run_files, runs");
    }
    void TearDown() override { fs::remove_all(folder_); }

    fs::path History() const { return folder_ / "history.db"; }

    // `count` runs appended as fwload appends them, the oldest first; the n-th has serial
    // "SN-n" and two files.
    void Append(int count, const std::string& bench = "", const std::string& operatorName = "") {
        fwcli::HistoryStore store(History());
        for (int n = 0; n < count; ++n) {
            HistoryRecord record;
            record.started = fwcli::UtcNow();
            record.ended = fwcli::UtcNow();
            record.port = "/dev/ttyACM0";
            record.model = "PX41DN";
            record.usbSerial = "SN-" + std::to_string(appended_++);
            record.outcome = "updated";
            record.bench = bench;
            record.operatorName = operatorName;
            record.files.push_back(HistoryFile{fwcli::FIRMWARE, "/fw/A.EFM", 9000,
                                               std::string(64, 'a'), 9000, std::nullopt});
            record.files.push_back(HistoryFile{fwcli::DATABASE, "/fw/\xff.DB", 600, std::nullopt,
                                               123, fwcli::HistorySet{"maps", "2.1", "A1B2"}});
            ASSERT_TRUE(store.Append(record));
        }
    }

    std::int64_t Waiting() const {
        fwcli::SiteOutbox outbox(History());
        std::string error;
        const auto count = outbox.WaitingCount(error);
        EXPECT_TRUE(count.has_value()) << error;
        return count.value_or(-1);
    }

    static SiteServer* site_;
    fs::path folder_;
    int appended_ = 0;
};

SiteServer* OutboxSyncTest::site_ = nullptr;

TEST_F(OutboxSyncTest, PushesEachRunAsTheSiteKeepsItOnceAndMarksItSynced) {
    // As a history made before benches and operators were recorded has them.
    Append(2, "", "");
    Append(1, "bench-7", "alice");
    const SyncReport first = SyncOutbox(site_->Site(), History(), true, Patient());
    EXPECT_TRUE(first.configured);
    EXPECT_TRUE(first.reachable) << first.error.value_or("");
    EXPECT_EQ(first.error, std::nullopt);
    EXPECT_FALSE(first.skipped);
    EXPECT_EQ(first.pushed, 3);
    EXPECT_EQ(first.waiting, 0);
    EXPECT_EQ(Waiting(), 0);

    const fwsite_test::Rows runs = site_->server().Superuser(
        "SELECT bench, operator, serial, model, bytes_sent, sent_by FROM runs ORDER BY serial");
    const fwsite_test::Rows expected{{"bench-u", "", "SN-0", "PX41DN", "9123", "bench_unit"},
                                     {"bench-u", "", "SN-1", "PX41DN", "9123", "bench_unit"},
                                     {"bench-7", "alice", "SN-2", "PX41DN", "9123", "bench_unit"}};
    EXPECT_EQ(runs, expected);
    const fwsite_test::Rows files = site_->server().Superuser(
        "SELECT kind, name, encode(name_bytes, 'hex'), size, sha256, run_files.bytes_sent,"
        " set_name, set_version, set_key_id FROM run_files JOIN runs ON uuid = run_uuid"
        " WHERE serial = 'SN-2' ORDER BY position");
    const fwsite_test::Rows expectedFiles{{"firmware", "/fw/A.EFM", std::nullopt, "9000",
                                           std::string(64, 'a'), "9000", std::nullopt, std::nullopt,
                                           std::nullopt},
                                          {"database", "/fw/\xef\xbf\xbd.DB", "2f66772fff2e4442",
                                           "600", std::nullopt, "123", "maps", "2.1", "A1B2"}};
    EXPECT_EQ(files, expectedFiles);

    // Nothing waits: nothing more goes, and what went is not doubled.
    const SyncReport again = SyncOutbox(site_->Site(), History(), false, Patient());
    EXPECT_TRUE(again.reachable);
    EXPECT_EQ(again.pushed, 0);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 3);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM run_files"), 6);
}

// The site refuses one run of the second batch: the first batch stays on the site and is
// marked synced; the refused batch and every run after it wait, and go once it is taken.
TEST_F(OutboxSyncTest, ABatchRefusedLeavesItAndAllAfterItWaiting) {
    Append(fwcli::SITE_BATCH_RUNS + 300);
    site_->server().Superuser(
        "CREATE FUNCTION refuse_one() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
        " IF NEW.serial = 'SN-650' THEN RAISE EXCEPTION 'run refused for the test'; END IF;"
        " RETURN NEW; END $$;"
        "CREATE TRIGGER refuse_one BEFORE INSERT ON runs FOR EACH ROW EXECUTE FUNCTION "
        "refuse_one()");
    const SyncReport refused = SyncOutbox(site_->Site(), History(), false, Patient());
    site_->server().Superuser("DROP TRIGGER refuse_one ON runs; DROP FUNCTION refuse_one()");
    // The site answered, and said no: refused, not out of reach.
    EXPECT_TRUE(refused.reachable);
    ASSERT_TRUE(refused.error.has_value());
    EXPECT_NE(refused.error->find("run refused for the test"), std::string::npos) << *refused.error;
    EXPECT_EQ(refused.pushed, fwcli::SITE_BATCH_RUNS);
    EXPECT_EQ(refused.waiting, 300);
    EXPECT_TRUE(refused.unreachableSince.has_value());
    // The oldest went first, whole.
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs WHERE substr(serial, 4)::int < 500"), 500);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 500);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM run_files"), 1000);

    // The background push waits for the backoff; asked, the rest goes at once.
    const SyncReport backingOff = SyncOutbox(site_->Site(), History(), true, Patient());
    EXPECT_TRUE(backingOff.skipped);
    EXPECT_EQ(backingOff.pushed, 0);
    EXPECT_EQ(backingOff.waiting, 300);
    EXPECT_NE(backingOff.error.value_or("").find("run refused for the test"), std::string::npos);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 500);

    const SyncReport rest = SyncOutbox(site_->Site(), History(), false, Patient());
    EXPECT_TRUE(rest.reachable) << rest.error.value_or("");
    EXPECT_EQ(rest.pushed, 300);
    EXPECT_EQ(rest.waiting, 0);
    EXPECT_EQ(rest.unreachableSince, std::nullopt);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 800);
    EXPECT_EQ(site_->Count("SELECT count(DISTINCT serial) FROM runs"), 800);

    // A success clears the backoff: the background push goes again at once.
    Append(1);
    EXPECT_EQ(SyncOutbox(site_->Site(), History(), true, Patient()).pushed, 1);
}

TEST_F(OutboxSyncTest, ServerDownLeavesEveryRunWaitingWithTheBackoffAndTheReason) {
    Append(2);
    site_->server().Stop();
    const SyncReport down = SyncOutbox(site_->Site(), History(), true, Patient());
    site_->server().Start();
    EXPECT_FALSE(down.reachable);
    EXPECT_FALSE(down.skipped);
    EXPECT_TRUE(down.error.has_value());
    EXPECT_EQ(down.pushed, 0);
    EXPECT_EQ(down.waiting, 2);
    ASSERT_TRUE(down.unreachableSince.has_value());
    {
        fwcli::SiteOutbox outbox(History());
        std::string error;
        const auto state = outbox.State(error);
        ASSERT_TRUE(state.has_value()) << error;
        EXPECT_EQ(state->failures, 1);
        EXPECT_GT(state->nextTry.value_or(""), fwcli::UtcNow());
    }
    // The server is back, but the background push waits for the next try.
    const SyncReport early = SyncOutbox(site_->Site(), History(), true, Patient());
    EXPECT_TRUE(early.skipped);
    EXPECT_EQ(early.waiting, 2);
    EXPECT_EQ(early.unreachableSince, down.unreachableSince);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 0);
    const SyncReport asked = SyncOutbox(site_->Site(), History(), false, Patient());
    EXPECT_TRUE(asked.reachable) << asked.error.value_or("");
    EXPECT_EQ(asked.pushed, 2);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 2);
}

// Held by another: the background push skips at once, a push asked for waits until its
// deadline; neither pushes anything.
TEST_F(OutboxSyncTest, TheSiteLockHeldElsewhereIsNeverPushedThrough) {
    Append(1);
    const int held =
        ::open(fwcli::SiteLockPath(History()).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    const SyncReport background = SyncOutbox(site_->Site(), History(), true, Patient());
    EXPECT_TRUE(background.skipped);
    EXPECT_EQ(background.error, std::nullopt);
    const SyncReport asked = SyncOutbox(site_->Site(), History(), false,
                                        fwsite::WaitFor(std::chrono::milliseconds(200)));
    EXPECT_TRUE(asked.skipped);
    EXPECT_TRUE(asked.error.has_value());
    for (const SyncReport& report : {background, asked}) {
        EXPECT_EQ(report.pushed, 0);
        EXPECT_EQ(report.waiting, 1);
    }
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 0);
    ::close(held);
    EXPECT_EQ(SyncOutbox(site_->Site(), History(), false, Patient()).pushed, 1);
}

// Two pushers at once, as two fwload processes after their runs: each run goes once.
TEST_F(OutboxSyncTest, TwoPushersAtOncePushEachRunOnce) {
    const int runs = 2 * fwcli::SITE_BATCH_RUNS + 100;
    Append(runs);
    std::vector<SyncReport> reports(4);
    std::vector<std::thread> pushers;
    for (SyncReport& report : reports) {
        pushers.emplace_back(
            [&] { report = SyncOutbox(site_->Site(), History(), false, Patient()); });
    }
    for (std::thread& pusher : pushers) {
        pusher.join();
    }
    std::int64_t pushed = 0;
    for (const SyncReport& report : reports) {
        EXPECT_EQ(report.error, std::nullopt) << *report.error;
        EXPECT_EQ(report.waiting, 0);
        pushed += report.pushed;
    }
    EXPECT_EQ(pushed, runs);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), runs);
    EXPECT_EQ(Waiting(), 0);
}

// Kicked from several threads while it pushes, then finished: every run on the site once,
// each report told on the push's thread and none after Finish.
TEST_F(OutboxSyncTest, BackgroundPushKickedFromManyThreadsPushesEveryRunOnce) {
    Append(1);
    std::mutex lock;
    std::int64_t pushed = 0;
    std::atomic<bool> finished{false};
    std::atomic<int> toldAfterFinish{0};
    {
        fwcli::BackgroundPush push(site_->Site(), History(), [&](const SyncReport& report) {
            if (finished) {
                ++toldAfterFinish;
            }
            const std::lock_guard held(lock);
            pushed += report.pushed;
        });
        std::vector<std::thread> kickers;
        for (int k = 0; k < 4; ++k) {
            kickers.emplace_back([&, k] {
                for (int n = 0; n < 5; ++n) {
                    if (k == 0) {
                        Append(1);
                    }
                    push.Kick();
                }
            });
        }
        for (std::thread& kicker : kickers) {
            kicker.join();
        }
        push.Finish(PUSH_LIMIT);
        finished = true;
    }
    EXPECT_EQ(toldAfterFinish, 0);
    EXPECT_EQ(pushed, 6);
    EXPECT_EQ(site_->Count("SELECT count(*) FROM runs"), 6);
    EXPECT_EQ(Waiting(), 0);
}

} // namespace
