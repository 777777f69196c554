// The site push after each run, as a bench runs fwload: the real fwload and fwload-sim, the
// tests' private PostgreSQL server as the site, a bench login whose password is in a
// PGPASSFILE and site.conf in the test's configuration folder. An update is on the site
// once fwload has ended, exactly once and as it was recorded; a site down for a whole
// --repeat session changes nothing of the runs, keeps every one waiting and says so once,
// and --site-sync later pushes each once; a site that takes the connection and never
// answers holds the end of the run only for the grace and leaves the run waiting.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "private_postgres.h"
#include "service_bench_support.h"
#include "site/site_connection.h"
#include "site/site_schema.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* SITE_BENCH_LOGIN = "bench3";
constexpr const char* SITE_BENCH_PASSWORD = "bench three's pass";

std::string OperatorLogin() {
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr ? user->pw_name : "";
}

std::vector<std::string> OutboxUuids(const fs::path& history) {
    return HistoryTexts(history, "SELECT uuid FROM site_outbox JOIN runs ON runs.id = run_id"
                                 " ORDER BY run_id");
}

std::vector<std::string> FirstColumn(const fwsite_test::Rows& rows) {
    std::vector<std::string> texts;
    for (const auto& row : rows) {
        texts.push_back(row.at(0).value_or("NULL"));
    }
    return texts;
}

class SitePushTest : public ServiceBenchTest {
protected:
    // One server for the test process, made a site with a bench login.
    static void SetUpTestSuite() {
        server_ = new fwsite_test::PrivatePostgres();
        fwsite::SiteConnection admin(server_->SuperuserConninfo());
        const fwsite::SiteWait wait = fwsite::WaitFor(RUN_LIMIT);
        ASSERT_EQ(admin.Connect(wait), std::nullopt);
        const auto applied = fwsite::InitSite(admin, wait);
        ASSERT_TRUE(std::holds_alternative<std::vector<int>>(applied))
            << std::get<std::string>(applied);
        server_->CreateBenchLogin(SITE_BENCH_LOGIN, SITE_BENCH_PASSWORD);
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        ServiceBenchTest::SetUp();
        if (!server_->Running()) {
            server_->Start();
        }
        server_->Superuser("TRUNCATE run_files, runs");
        fs::create_directories(folder() / "udev");
        server_->WritePgpass((folder() / "pgpass").string(),
                             {{SITE_BENCH_LOGIN, SITE_BENCH_PASSWORD}});
        WriteSiteConf(server_->BenchConninfo(SITE_BENCH_LOGIN));
    }

    void WriteSiteConf(const std::string& conninfo) {
        fs::create_directories(folder() / "config" / "fwload");
        std::ofstream(folder() / "config" / "fwload" / "site.conf")
            << "# this bench's site\nconninfo = " << conninfo << "\nbench = bench-3\n";
    }

    // The bench's environment: its site's password in a file, each port's USB serial.
    std::map<std::string, std::string> SiteEnvironment() const {
        auto environment = Environment();
        environment["PGPASSFILE"] = (folder() / "pgpass").string();
        environment["FWLOAD_UDEV_RECORD"] = (folder() / "udev").string();
        return environment;
    }

    // The device on `port` is a USB device with this serial number.
    void GiveSerial(const std::string& port, const std::string& serial) {
        std::string name = port;
        std::replace(name.begin(), name.end(), '/', '!');
        std::ofstream(folder() / "udev" / name)
            << "ID_BUS=usb\nID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\nID_SERIAL_SHORT=" << serial
            << "\nID_MM_DEVICE_IGNORE=1\n";
    }

    std::vector<std::string> SiteUuids() const {
        return FirstColumn(server_->Superuser("SELECT uuid FROM runs ORDER BY started"));
    }

    static fwsite_test::PrivatePostgres* server_;
};

fwsite_test::PrivatePostgres* SitePushTest::server_ = nullptr;

TEST_F(SitePushTest, AnUpdateIsOnTheSiteOnceFwloadHasEndedAsItWasRecorded) {
    auto& device = StartDevice("s1", SMALL);
    GiveSerial(device.slavePath(), "SN-S1");
    const Bytes body = fwimage::PatternBody(9000, 21);
    const fs::path file = FirmwareFile("site.EFM", body);
    auto environment = SiteEnvironment();
    // Given, but never used: the password is the file's.
    environment["PGPASSWORD"] = "not this one";
    const CommandResult result = RunCommand(Update(file, device.slavePath()), environment);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(SameBytes(Recorded("s1", 1), WholeArea(body, SMALL_AREA)));
    EXPECT_EQ(Count(result.err, "PGPASSWORD is ignored"), 1U) << result.err;
    EXPECT_EQ(Count(result.err, "site: "), 0U) << result.err;

    const std::vector<std::string> local = HistoryTexts(HistoryPath(), "SELECT uuid FROM runs");
    ASSERT_EQ(local.size(), 1U);
    EXPECT_EQ(OutboxUuids(HistoryPath()), std::vector<std::string>{});
    const fwsite_test::Rows runs = server_->Superuser(
        "SELECT uuid, bench, operator, model, serial, port, outcome, exit_status, reason,"
        " bytes_sent, sent_by FROM runs");
    const fwsite_test::Rows expected{{local[0], "bench-3", OperatorLogin(), "PX41DN", "SN-S1",
                                      device.slavePath(), "updated", "0", "", "9000",
                                      SITE_BENCH_LOGIN}};
    EXPECT_EQ(runs, expected);
    const fwsite_test::Rows files =
        server_->Superuser("SELECT position, kind, name, name_bytes, size, sha256, bytes_sent,"
                           " set_name FROM run_files");
    const fwsite_test::Rows expectedFiles{{"1", "firmware", file.string(), std::nullopt,
                                           std::to_string(fs::file_size(file)), Sha256sum(file),
                                           "9000", std::nullopt}};
    EXPECT_EQ(files, expectedFiles);
    // As the local record has them.
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(server_
                  ->Superuser("SELECT to_char(started AT TIME ZONE 'UTC',"
                              " 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') FROM runs")
                  .at(0)
                  .at(0),
              rows[0].started);
}

// The site down while a --repeat session updates two devices: each device is updated and
// its run recorded as without a site, one line says the runs wait, and every run waits.
// Once the site is back, --site-sync pushes each run once; pushed again, none is doubled.
TEST_F(SitePushTest, ASiteDownForARepeatSessionLosesNothingAndDoublesNothing) {
    server_->Stop();
    const Bytes body = fwimage::PatternBody(5000, 23);
    const fs::path file = FirmwareFile("rep.EFM", body);
    CommandProcess run({"--repeat", "--firmware", file.string()}, SiteEnvironment(), false);
    const auto recorded = [&](int count) {
        return run.waitForOutput(
            [&](const std::string&) { return RecordCount(HistoryPath()) == count; }, RUN_LIMIT);
    };
    auto& first = StartDevice("d1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    GiveSerial(first.slavePath(), "SN-D1");
    ASSERT_TRUE(recorded(1)) << run.finish(5s).err;
    // The next device is plugged in before the first leaves: it surely comes on another
    // path.
    auto& second = StartDevice("d2", With(SMALL, {"--name", "\\Device\\USBSER001"}));
    GiveSerial(second.slavePath(), "SN-D2");
    StopDevice(first);
    ASSERT_TRUE(recorded(2)) << run.finish(5s).err;
    StopDevice(second);
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    for (const std::string name : {"d1", "d2"}) {
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA))) << name;
    }
    EXPECT_EQ(Count(result.err, "site: "), 1U) << result.err;
    EXPECT_NE(LineWith(result.err, "site: ").find(" waiting: "), std::string::npos) << result.err;
    const std::vector<std::string> uuids = OutboxUuids(HistoryPath());
    EXPECT_EQ(uuids.size(), 2U);
    EXPECT_EQ(uuids, HistoryTexts(HistoryPath(), "SELECT uuid FROM runs ORDER BY id"));

    server_->Start();
    EXPECT_TRUE(SiteUuids().empty());
    const CommandResult sync = RunCommand({"--site-sync"}, SiteEnvironment());
    EXPECT_EQ(sync.status, 0) << sync.out << sync.err;
    EXPECT_EQ(SiteUuids(), uuids);
    EXPECT_EQ(FirstColumn(server_->Superuser("SELECT serial FROM runs ORDER BY started")),
              (std::vector<std::string>{"SN-D1", "SN-D2"}));
    EXPECT_TRUE(OutboxUuids(HistoryPath()).empty());

    // As after a push whose commit was not heard: both wait again, and go again.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "INSERT INTO site_outbox SELECT id FROM runs", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(db);
    const CommandResult again = RunCommand({"--site-sync"}, SiteEnvironment());
    EXPECT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_EQ(SiteUuids(), uuids);
    EXPECT_EQ(server_->Superuser("SELECT count(*) FROM run_files").at(0).at(0), "2");
    EXPECT_TRUE(OutboxUuids(HistoryPath()).empty());
}

// A socket that takes connections and never answers, as a server hung or a link lost in
// the middle: the run ends as it would without a site, the push is abandoned after its
// grace, and the run waits. Under --json the push's failure is one site event.
TEST_F(SitePushTest, ASiteThatNeverAnswersLeavesTheRunWaitingAndItsResultAsItIs) {
    const fs::path hung = folder() / "hung";
    fs::create_directories(hung);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (hung / ".s.PGSQL.5432").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    WriteSiteConf("host=" + hung.string() + " dbname=fwload user=" + SITE_BENCH_LOGIN);

    auto& device = StartDevice("h1", SMALL);
    const fs::path file = FirmwareFile("hung.EFM", fwimage::PatternBody(3000, 25));
    const CommandResult result =
        RunCommand(With(Update(file, device.slavePath()), {"--json"}), SiteEnvironment());
    ::close(listener);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Count(result.out, "\"outcome\":\"updated\""), 1U) << result.out;
    EXPECT_EQ(OutboxUuids(HistoryPath()).size(), 1U);
    EXPECT_EQ(Count(result.out, "\"event\":\"site\""), 1U) << result.out;
    const std::string site = LineWith(result.out, "\"event\":\"site\"");
    EXPECT_NE(site.find("\"reachable\":false"), std::string::npos) << site;
    EXPECT_NE(site.find("\"waiting\":1"), std::string::npos) << site;
    // Abandoned at the end of its grace, not at a deadline of its own.
    EXPECT_NE(site.find("had not answered 2 seconds after the last run"), std::string::npos)
        << site;
    // After the run's result, which never waited for it.
    EXPECT_LT(result.out.find("\"event\":\"result\""), result.out.find("\"event\":\"site\""));
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    EXPECT_EQ(Count(result.err, "site: "), 0U) << result.err;
}

} // namespace
} // namespace clitest
