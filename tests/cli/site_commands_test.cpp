// The site's commands as a service centre uses them, the real fwload against a private
// PostgreSQL: benches pushing their runs (--site-sync) and reading the site's history back
// (--history --site), a site away or lost mid-push, a wrong password and a password where
// none may be, a run pushed twice, and --site-init making, keeping and migrating the schema.
#include <fstream>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <map>
#include <memory>
#include <pwd.h>
#include <set>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "cli/history/history.h"
#include "cli/site/outbox_sync.h"
#include "private_postgres.h"
#include "service_bench_support.h"
#include "site/site_connection.h"
#include "site/site_schema.h"
#include "tools/fwload-image/update_file_builder.h"

// Named: the unity build joins this file with others of their own helpers.
namespace clitest::site_commands {
namespace {

namespace fs = std::filesystem;
using fwsite_test::PrivatePostgres;
using fwsite_test::Rows;

// One server for every test of the process, started by the first that needs it (on the
// main thread, which outlives it).
PrivatePostgres& Server() {
    // Destroyed only when the process exits, so a test that stops or kills the server has to start
    // it again: the next test gets the same one.
    static PrivatePostgres server;
    return server;
}

// Looked for as a part of stderr, in plain and in --json runs alike.
const char* const PASSWORD_REFUSED = "the site's connection string holds a password: give it "
                                     "in ~/.pgpass, PGPASSFILE or a service file instead";

// A site's NULL becomes the word the queries below also put in with coalesce, so a missing value
// on one side compares equal to a missing one on the other.
std::string Text(const std::optional<std::string>& value) {
    return value.value_or("NULL");
}

// The statement's rows in the database the connection string names; a failure is the test's.
Rows Sql(const std::string& conninfo, const std::string& sql) {
    // Each call opens and closes a connection of its own. Nothing of the session lasts beyond it,
    // neither a lock nor a setting, and a call made after a server restart needs no reconnecting.
    Rows rows;
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (PQstatus(conn) != CONNECTION_OK) {
        ADD_FAILURE() << "cannot connect: " << PQerrorMessage(conn);
        // libpq wants PQfinish even for a connection that failed. The message is read before it,
        // since it belongs to the connection. The caller gets no rows, and the test runs on with
        // its failure noted.
        PQfinish(conn);
        return rows;
    }
    // PQexec takes several statements separated by semicolons, runs them as one transaction and
    // hands back only the last one's result. The tests use this to make a function with its
    // trigger, and a run with its files.
    PGresult* result = PQexec(conn, sql.c_str());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        // No return here: a failed result has no rows, so the loop below does nothing and the
        // result and connection are still released.
        ADD_FAILURE() << PQerrorMessage(conn) << "in: " << sql;
    }
    for (int row = 0; row < PQntuples(result); ++row) {
        auto& values = rows.emplace_back();
        for (int column = 0; column < PQnfields(result); ++column) {
            // PQgetvalue gives an empty string for a NULL too, so PQgetisnull has to be asked
            // first to keep the two apart.
            values.push_back(PQgetisnull(result, row, column)
                                 ? std::nullopt
                                 : std::optional<std::string>(PQgetvalue(result, row, column)));
        }
    }
    PQclear(result);
    PQfinish(conn);
    return rows;
}

std::int64_t Number(const Rows& rows) {
    // Anything but a single value that is not NULL gives -1. No count can be -1, so a query that
    // failed cannot pass for an expected 0.
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] ? std::stoll(*rows[0][0]) : -1;
}

// The history file's rows, read with SQLite itself: what a query selects.
std::vector<std::vector<std::string>> Local(const fs::path& history, const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* query = nullptr;
    // Opened read-only, so a history that does not exist is an error and not a new empty file. The
    // statement is prepared only once the file is open; if either step fails, query stays null and
    // the loop below is skipped.
    if (sqlite3_open_v2(history.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << history << ": " << sqlite3_errmsg(db) << " in: " << sql;
    }
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) {
        auto& values = rows.emplace_back();
        for (int column = 0; column < sqlite3_column_count(query); ++column) {
            values.push_back(Column(query, column));
        }
    }
    // The statement goes before the connection: sqlite3_close refuses to close while one is left.
    // Both calls accept null, so the failed case needs no branch.
    sqlite3_finalize(query);
    sqlite3_close(db);
    return rows;
}

// A run has its row in site_outbox until the site has taken it. A query that fails gives -1, which
// none of the tests expects.
std::int64_t LocalWaiting(const fs::path& history) {
    const auto rows = Local(history, "SELECT count(*) FROM site_outbox");
    return rows.empty() ? -1 : std::stoll(rows[0][0]);
}

// Every byte of the history's files (the database, its journal and write-ahead log).
std::string HistoryBytes(const fs::path& history) {
    std::string bytes;
    // The whole folder is read, so a file SQLite puts beside the database is searched as well. The
    // order of the entries is not fixed, so the result is good for looking for a text, not for
    // comparing two states.
    for (const fs::directory_entry& entry : fs::directory_iterator(history.parent_path())) {
        bytes += simtest::readFile(entry.path());
    }
    return bytes;
}

std::string LoginName() {
    // Asks the system's user database by user id and not the environment, whose USER may be unset
    // or different. A user without an entry gives an empty name.
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr ? user->pw_name : "";
}

// A run as the recorder would have written it, for a backlog made without devices.
fwcli::HistoryRecord Record(int number, const std::string& serial) {
    // The number goes only into the files' names and sizes: 7 gives two files of 1007 bytes under
    // /srv/files/7-. Each record has two files, firmware and voice, so n runs must show up as 2n
    // files at the site. No uuid is set here; the tests read it back from the history.
    fwcli::HistoryRecord record;
    // Before any run a test makes.
    record.started = "2020-01-02T10:00:00.000Z";
    record.ended = "2020-01-02T10:00:05.000Z";
    record.port = "/dev/ttyACM0";
    record.model = "PX41DN";
    record.usbSerial = serial;
    record.outcome = "updated";
    record.bench = "bench-1";
    record.operatorName = LoginName();
    for (const fwcli::Kind kind : {fwcli::FIRMWARE, fwcli::VOICE}) {
        fwcli::HistoryFile file;
        file.kind = kind;
        file.path = "/srv/files/" + std::to_string(number) + "-" + fwcli::KindOption(kind);
        file.size = 1000 + number;
        // As long as a SHA-256 in hex; no file is read for it.
        file.sha256 = std::string(64, 'a');
        file.bytesSent = 1000 + number;
        record.files.push_back(file);
    }
    return record;
}

// Gives each test a database of its own on the shared server, and benches that are folders with
// their own history, site.conf and environment. fwload runs as a separate process against them,
// while Site() looks at the same database as the superuser. The tests make the schema before their
// first bench login, since --site-init is also what makes the role fwload_bench.
class SiteCommandsTest : public ServiceBenchTest {
protected:
    void SetUp() override {
        ServiceBenchTest::SetUp();
        // A database of its own: the tests of one process share the server.
        static int databases = 0;
        // The counter is static, so it runs on from test to test: site_4711_1, then site_4711_2
        // for process 4711. Lower-case letters, digits and underscores need no quoting in SQL, and
        // the name is also built into the logins.
        database_ = "site_" + std::to_string(::getpid()) + "_" + std::to_string(++databases);
        // A statement by itself, since PostgreSQL does not allow CREATE DATABASE inside a
        // transaction block. The setting made next holds for sessions opened after it, so both
        // come before a test connects.
        Server().Superuser("CREATE DATABASE " + database_);
        // As a real server has it: a commit is kept through a crash.
        Server().Superuser("ALTER DATABASE " + database_ + " SET synchronous_commit = on");
    }

    // The database is added as a keyword, so the server's own part has to be in the keyword form
    // and not a URI.
    std::string Admin() const { return Server().SuperuserConninfo() + " dbname=" + database_; }
    // Holds no password, or fwload would refuse it from site.conf. A bench's commands find the
    // password through PGPASSFILE, under this login.
    std::string Login(const std::string& login) const {
        return Server().BenchConninfo(login) + " dbname=" + database_;
    }
    Rows Site(const std::string& sql) const { return Sql(Admin(), sql); }

    // The schema made by fwload --site-init as the administrator.
    void InitSite() {
        const CommandResult init = RunCommand({"--site-init", "--site", Admin()}, Environment());
        // An ASSERT in a helper leaves only the helper: if the schema cannot be made, the test
        // itself still goes on, with the failure noted.
        ASSERT_EQ(init.status, 0) << init.out << init.err;
    }
    // A bench login of this test (logins are the server's, not the database's).
    std::string BenchLogin(const std::string& name, const std::string& password) {
        // The database's name makes the login unique on the server: bench1 becomes
        // bench1_site_4711_1.
        const std::string login = name + "_" + database_;
        Server().CreateBenchLogin(login, password);
        // The password file is written anew with every login made so far, so a second bench does
        // not push out the first one's entry. A test that wants a wrong password in the file has
        // to write it after this call, which would put the right one back.
        passwords_.push_back({login, password});
        Server().WritePgpass(Pgpass().string(), passwords_);
        return login;
    }
    fs::path Pgpass() const { return folder() / "pgpass"; }

    // A bench of its own: its own history and configuration.
    struct Bench {
        fs::path root;
        std::map<std::string, std::string> environment;
        // Has to be the path fwload works out from XDG_STATE_HOME, which MakeBench sets to
        // root/state; otherwise the tests would look at a history no command has written.
        fs::path History() const { return root / "state" / "fwload" / "history.db"; }
    };
    Bench MakeBench(const std::string& name) const {
        // Environment() is copied, so what one bench changes does not reach another. All benches
        // of a test share the one password file, and each finds its own login in it.
        Bench bench{folder() / name, Environment()};
        bench.environment["XDG_STATE_HOME"] = (bench.root / "state").string();
        bench.environment["XDG_CONFIG_HOME"] = (bench.root / "config").string();
        bench.environment["PGPASSFILE"] = Pgpass().string();
        // Text output shows local time and JSON output UTC; with this the two can be compared.
        bench.environment["TZ"] = "UTC";
        // Only the configuration's folder is made here, since writing site.conf would not create
        // it. The history's folder is left to Append or to fwload.
        fs::create_directories(bench.root / "config" / "fwload");
        return bench;
    }
    static void Configure(const Bench& bench, const std::string& lines) {
        // Replaces the whole file, so each call has to give all the lines; an empty text leaves no
        // site configured. The temporary stream is closed at the end of the statement, before a
        // command can read the file.
        std::ofstream(bench.root / "config" / "fwload" / "site.conf") << lines;
    }
    static void Append(const Bench& bench, const std::vector<fwcli::HistoryRecord>& records) {
        fs::create_directories(bench.History().parent_path());
        // Goes straight to the store, without a command or a device. The store is closed on
        // return, so the commands that follow find the history written and nobody holding it.
        fwcli::HistoryStore store(bench.History());
        for (const fwcli::HistoryRecord& record : records) {
            ASSERT_TRUE(store.Append(record));
        }
    }

    std::string database_;
    std::vector<PrivatePostgres::PgpassEntry> passwords_;
};

// Two benches, each with its history, its login and its name, update devices and push:
// the site holds every run once, as the bench recorded it and with the login that sent it,
// and shows them again, all, newest first, or one device's.
TEST_F(SiteCommandsTest, TwoBenchesPushEveryRunOnceAndTheSiteShowsThem) {
    InitSite();
    const std::string login1 = BenchLogin("bench1", "first secret");
    const std::string login2 = BenchLogin("bench2", "second secret");
    const Bench bench1 = MakeBench("bench-1");
    const Bench bench2 = MakeBench("bench-2");
    // Recorded while the site is not there yet: the runs wait for it, under the bench's name.
    const std::string nowhere = "host=" + (folder() / "no-server").string() + " dbname=x";
    // Nothing ever makes the folder no-server, so libpq finds no socket there and connecting
    // fails. The bench's name is already right, because it is recorded with the run and not added
    // at the push.
    Configure(bench1, "conninfo = " + nowhere + " user=" + login1 + "\nbench = bench-1\n");
    Configure(bench2, "conninfo = " + nowhere + " user=" + login2 + "\nbench = bench-2\n");

    // Both benches at once, each its own device.
    fs::create_directories(folder() / "udev");
    // Processes are started in this loop and waited for only in the next one, so the two updates
    // overlap.
    std::vector<std::unique_ptr<CommandProcess>> updates;
    for (const auto& [bench, device, serial, name] :
         {std::tuple{&bench1, "a", "SN-A", "\\Device\\USBSER000"},
          std::tuple{&bench2, "c", "SN-C", "\\Device\\USBSER001"}}) {
        const std::string port = StartDevice(device, With(SMALL, {"--name", name})).slavePath();
        std::string record = port;
        // The record is a file named after the port, and a file name cannot hold a slash:
        // /dev/pts/5 becomes !dev!pts!5. It has to be there before the update starts, since the
        // device's serial number comes from it.
        std::replace(record.begin(), record.end(), '/', '!');
        std::ofstream(folder() / "udev" / record)
            << "ID_BUS=usb\nID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\nID_SERIAL_SHORT=" << serial
            << "\n";
        const fs::path file =
            FirmwareFile(std::string(device) + ".EFM", fwimage::PatternBody(3000, device[0]));
        auto environment = bench->environment;
        environment["FWLOAD_UDEV_RECORD"] = (folder() / "udev").string();
        updates.push_back(std::make_unique<CommandProcess>(Update(file, port), environment, false));
    }
    for (const auto& update : updates) {
        const CommandResult result = update->finish(RUN_LIMIT);
        EXPECT_EQ(result.status, 0) << result.err;
    }
    // A refused file is recorded too; and a record whose model and reason hold a terminal's
    // control sequences.
    EXPECT_EQ(
        RunCommand({"--firmware", (folder() / "none.EFM").string()}, bench1.environment).status, 3);
    // Has the serial number of the second bench's real device, so a search for SN-C must find two
    // runs. It is added last but dated 2020, which tells sorting by time from sorting by arrival.
    fwcli::HistoryRecord hostile = Record(1, "SN-C");
    hostile.bench = "bench-2";
    // The escape character followed by [2J clears a terminal. The reason below starts a sequence
    // that sets a window's title, ended by the bell character, and also holds a line break of its
    // own.
    hostile.model = "PX\x1b[2J41";
    hostile.outcome = "failed";
    hostile.status = 1;
    hostile.reason = "Download Fail!!!\n\x1b]0;owned\x07";
    Append(bench2, {hostile});

    // Only the connection changes. The runs recorded while the site was out of reach are now
    // pushed, still under the bench names they were recorded with.
    Configure(bench1, "conninfo = " + Login(login1) + "\nbench = bench-1\n");
    Configure(bench2, "conninfo = " + Login(login2) + "\nbench = bench-2\n");
    const CommandResult sync1 = RunCommand({"--site-sync"}, bench1.environment);
    EXPECT_EQ(sync1.status, 0) << sync1.err;
    // The update and the refused file. The second bench's two are its update and the hostile
    // record.
    EXPECT_EQ(sync1.out, "site: 2 runs pushed, in sync\n");
    const CommandResult sync2 = RunCommand({"--site-sync", "--json"}, bench2.environment);
    EXPECT_EQ(sync2.status, 0) << sync2.err;
    EXPECT_EQ(sync2.out, "{\"event\":\"site\",\"port\":null,\"configured\":true,\"reachable\":true,"
                         "\"pushed\":2,\"waiting\":0,\"unreachable_since\":null,\"error\":null}\n");
    EXPECT_TRUE(ValidEvents(folder(), sync2.out));
    // Nothing is waiting any more: the command still succeeds, but speaks of no runs pushed.
    const CommandResult again = RunCommand({"--site-sync"}, bench1.environment);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "site: in sync\n");

    // Every local run once at the site, as recorded, with the login that sent it.
    const std::string operatorName = LoginName();
    // The set and the counter together show that no uuid occurs twice, on one bench or across
    // both: four runs must leave four different ones.
    std::set<std::string> uuids;
    std::size_t local = 0;
    for (const auto& [bench, name, login] :
         {std::tuple{&bench1, "bench-1", login1}, std::tuple{&bench2, "bench-2", login2}}) {
        for (const auto& run : Local(bench->History(), "SELECT id, uuid, model, usb_serial, "
                                                       "outcome, exit_status FROM runs")) {
            ++local;
            SCOPED_TRACE(name + std::string(" run ") + run[0]);
            uuids.insert(run[1]);
            // Model, serial, outcome and exit status stand at places 2 to 5 in both queries, so
            // they are compared place by place. Bench, operator and sender are checked against
            // what the test knows instead.
            const Rows site = Site("SELECT bench, operator, model, coalesce(serial, 'NULL'), "
                                   "outcome, exit_status, sent_by FROM runs WHERE uuid = '" +
                                   run[1] + "'");
            // Exactly one row is what shows that the run was kept once; it is an ASSERT because
            // the checks below read that row.
            ASSERT_EQ(site.size(), 1U);
            EXPECT_EQ(Text(site[0][0]), name);
            EXPECT_EQ(Text(site[0][1]), operatorName);
            EXPECT_EQ(Text(site[0][2]), run[2]);
            EXPECT_EQ(Text(site[0][3]), run[3]);
            EXPECT_EQ(Text(site[0][4]), run[4]);
            EXPECT_EQ(Text(site[0][5]), run[5]);
            EXPECT_EQ(Text(site[0][6]), login);
            const auto files =
                Local(bench->History(), "SELECT kind, path, coalesce(size, 'NULL'), "
                                        "coalesce(sha256, 'NULL'), bytes_sent FROM files "
                                        "WHERE run_id = " +
                                            run[0] + " ORDER BY rowid");
            // The site's position must follow the order in which the bench wrote the files, here
            // the rowid. Its name column holds the bench's whole path. PostgreSQL needs the size
            // cast to text before it can stand in for 'NULL'; SQLite does not.
            const Rows siteFiles = Site("SELECT kind, name, coalesce(size::text, 'NULL'), "
                                        "coalesce(sha256, 'NULL'), bytes_sent FROM run_files "
                                        "WHERE run_uuid = '" +
                                        run[1] + "' ORDER BY position");
            ASSERT_EQ(siteFiles.size(), files.size());
            for (std::size_t i = 0; i < files.size(); ++i) {
                for (std::size_t column = 0; column < files[i].size(); ++column) {
                    EXPECT_EQ(Text(siteFiles[i][column]), files[i][column]) << column;
                }
            }
        }
    }
    // Two updates, one refused file and one hostile record. Without this count, the loops above
    // would pass on empty histories.
    EXPECT_EQ(local, 4U);
    EXPECT_EQ(uuids.size(), local);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), static_cast<std::int64_t>(local));

    // Read back: all, newest first, valid JSON; one device's; the text escaped.
    const CommandResult all = RunCommand({"--history", "--site", "--json"}, bench1.environment);
    EXPECT_EQ(all.status, 0) << all.err;
    // One event to a line, so the line breaks count the runs.
    EXPECT_EQ(Count(all.out, "\n"), local) << all.out;
    EXPECT_TRUE(ValidEvents(folder(), all.out));
    for (const std::string& uuid : uuids) {
        EXPECT_EQ(Count(all.out, "\"uuid\":\"" + uuid + "\""), 1U) << uuid;
    }
    // Asked by the first bench, answered with the second one's runs as well: reading is not
    // limited to what the login itself has sent.
    EXPECT_NE(all.out.find("\"sent_by\":\"" + login2 + "\""), std::string::npos);
    const CommandResult newest =
        RunCommand({"--history", "--site", "--limit", "1", "--json"}, bench1.environment);
    EXPECT_EQ(newest.status, 0) << newest.err;
    EXPECT_EQ(Count(newest.out, "\n"), 1U) << newest.out;
    // The first line of the full list, with its line break, must be the whole answer: the limit is
    // applied after sorting and keeps the newest.
    EXPECT_EQ(newest.out, all.out.substr(0, all.out.find('\n') + 1));
    const CommandResult one =
        RunCommand({"--history", "--site", "--serial", "SN-C", "--json"}, bench1.environment);
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(Count(one.out, "\n"), 2U) << one.out;
    EXPECT_EQ(Count(one.out, "\"serial\":\"SN-C\""), 2U) << one.out;
    EXPECT_EQ(Count(one.out, "\"bench\":\"bench-2\""), 2U) << one.out;
    EXPECT_TRUE(ValidEvents(folder(), one.out));
    // Newest first: the hostile record was made last but is dated earliest.
    EXPECT_NE(one.out.find("\"model\":\"PX\\u001b[2J41\""), std::string::npos) << one.out;
    // Further on in the text means older. A text that is not found gives npos, the largest value,
    // so this check would pass without the hostile record; the one before it makes sure the record
    // is there.
    EXPECT_GT(one.out.find("PX\\u001b"), one.out.find("\"model\":\"PX41DN\"")) << one.out;

    const CommandResult text = RunCommand({"--history", "--site"}, bench2.environment);
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find('\x07'), std::string::npos) << text.out;
    // The plain text spells a control character out as visible characters, \x1b for the escape. A
    // line break in the reason is kept, and the next line is set in by ten spaces, the width of "
    // reason: ".
    EXPECT_NE(text.out.find("model PX\\x1b[2J41, serial SN-C"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("  reason: Download Fail!!!\n          \\x1b]0;owned\\x07\n"),
              std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("  bench bench-1, operator " + operatorName + ", sent by " + login1),
              std::string::npos)
        << text.out;
    const CommandResult none =
        RunCommand({"--history", "--site", "--serial", "SN-NONE"}, bench2.environment);
    EXPECT_EQ(none.status, 0) << none.err;
    // Finding nothing is an answer and not an error, hence status 0.
    EXPECT_EQ(none.out, "No updates of serial SN-NONE recorded at the site.\n");
}

// A site away leaves the runs waiting, says since when, and takes them all once it is back.
TEST_F(SiteCommandsTest, ASiteAwayLeavesRunsWaitingUntilItIsBack) {
    InitSite();
    const std::string login = BenchLogin("bench", "secret");
    const Bench bench = MakeBench("bench");
    Configure(bench, "conninfo = " + Login(login) + "\n");
    Append(bench, {Record(1, "SN-1"), Record(2, "SN-2")});

    // The server is shared, so all four commands run between Stop and Start and the checks wait
    // until after: an ASSERT that ends the test early cannot leave the server down for the next
    // one.
    Server().Stop();
    const CommandResult away = RunCommand({"--site-sync"}, bench.environment);
    const CommandResult json = RunCommand({"--site-sync", "--json"}, bench.environment);
    const CommandResult history = RunCommand({"--history", "--site"}, bench.environment);
    const CommandResult historyJson =
        RunCommand({"--history", "--site", "--json"}, bench.environment);
    Server().Start();
    // The site's history cannot be read: said, as the local history's would be.
    EXPECT_EQ(history.status, 1);
    EXPECT_EQ(history.out, "");
    // rfind with position 0 finds the text only at the very start, so this compares the beginning
    // and leaves open the rest of libpq's message.
    EXPECT_EQ(history.err.rfind("fwload: cannot read the site's history: connection to server "
                                "on socket \"" +
                                    Server().SocketFolder(),
                                0),
              0U)
        << history.err;
    EXPECT_EQ(historyJson.status, 1);
    EXPECT_EQ(historyJson.out.rfind("{\"event\":\"error\",\"port\":null,\"message\":\"cannot "
                                    "read the site's history: ",
                                    0),
              0U)
        << historyJson.out;
    EXPECT_TRUE(ValidEvents(folder(), historyJson.out));
    // A push that leaves runs waiting ends with 8, while a history that cannot be read ends with
    // 1.
    EXPECT_EQ(away.status, 8) << away.err;
    EXPECT_EQ(json.status, 8) << json.err;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    const std::string since = "\"unreachable_since\":\"";
    const auto at = json.out.find(since);
    ASSERT_NE(at, std::string::npos) << json.out;
    // The first failure's time, in local time (the bench's TZ is UTC here).
    const std::string hhmm = json.out.substr(at + since.size() + 11, 5);
    // The plain command ran first and the JSON one second. Both must name the same time, so the
    // second failure may not move the start of the outage.
    EXPECT_EQ(away.out.rfind("site: 2 runs waiting, unreachable since " + hhmm + " (", 0), 0U)
        << away.out;
    EXPECT_NE(away.out.find(Server().SocketFolder()), std::string::npos) << away.out;
    EXPECT_NE(json.out.find("\"reachable\":false,\"pushed\":0,\"waiting\":2,"), std::string::npos)
        << json.out;
    EXPECT_EQ(LocalWaiting(bench.History()), 2);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), 0);

    // Two failed pushes are on record by now, yet a --site-sync given by hand tries again at once.
    const CommandResult back = RunCommand({"--site-sync"}, bench.environment);
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "site: 2 runs pushed, in sync\n");
    EXPECT_EQ(LocalWaiting(bench.History()), 0);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), 2);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM run_files")), 4);
}

// The server lost in the middle of a long push: what it had committed stays, whole; the
// batch it was taking is gone, whole; the next push brings every run exactly once.
TEST_F(SiteCommandsTest, AServerLostMidPushKeepsWholeBatchesAndTheNextPushTheRest) {
    InitSite();
    const std::string login = BenchLogin("bench", "secret");
    const Bench bench = MakeBench("bench");
    Configure(bench, "conninfo = " + Login(login) + "\n");
    // Has to be larger than SITE_BATCH_RUNS, or there would be no second batch to lose.
    constexpr int RUNS = 3000;
    std::vector<fwcli::HistoryRecord> backlog;
    for (int i = 0; i < RUNS; ++i) {
        backlog.push_back(Record(i, "SN-" + std::to_string(i)));
    }
    Append(bench, backlog);

    // The second batch's files wait on a lock the test holds: the push is held there, mid-
    // transaction, its runs written but not committed.
    const int batch = fwcli::SITE_BATCH_RUNS;
    // The count sees the committed runs and those of the push's own open transaction. In the first
    // batch it does not exceed the batch size, so the trigger lets the files through; in the
    // second it does, and the first file asks for the lock.
    Site("CREATE FUNCTION hold() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
         "IF (SELECT count(*) FROM runs) > " +
         std::to_string(batch) +
         " THEN PERFORM pg_advisory_xact_lock(4242); END IF; RETURN NEW; END $$;"
         "CREATE TRIGGER hold AFTER INSERT ON run_files FOR EACH ROW EXECUTE FUNCTION hold()");
    // An advisory lock belongs to its session, so it needs a connection that stays open; Site()
    // would give it up on return. It has to be held before the push starts.
    PGconn* holder = PQconnectdb(Admin().c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
    PQclear(PQexec(holder, "SELECT pg_advisory_lock(4242)"));

    CommandProcess sync({"--site-sync"}, bench.environment, false);
    // Waits until the server itself reports the bench's session as blocked on the lock. Only then
    // is the first batch surely committed and the second surely open; a fixed pause could hit
    // either side of that.
    EXPECT_TRUE(simtest::waitFor(
        [&] {
            return Number(Site("SELECT count(*) FROM pg_stat_activity WHERE usename = '" + login +
                               "' AND wait_event_type = 'Lock' AND wait_event = 'advisory'")) == 1;
        },
        std::chrono::seconds(120)));
    Server().Kill();
    PQfinish(holder);
    // The push has to end while the server is still down; started earlier, the server could be
    // there again for it.
    const CommandResult lost = sync.finish(RUN_LIMIT);
    Server().Start();
    EXPECT_EQ(lost.status, 8) << lost.err;
    EXPECT_EQ(lost.out.rfind("site: " + std::to_string(batch) + " runs pushed, " +
                                 std::to_string(RUNS - batch) + " runs waiting, unreachable",
                             0),
              0U)
        << lost.out;

    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), batch);
    // Looks for runs without exactly their two files: a batch that was cut in half would show up
    // here.
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs r WHERE (SELECT count(*) FROM run_files f "
                          "WHERE f.run_uuid = r.uuid) <> 2")),
              0);
    // A run leaves the outbox only once the site has committed it, so the lost batch is still
    // waiting in full.
    EXPECT_EQ(LocalWaiting(bench.History()), RUNS - batch);

    // The lock went with the killed server, but the trigger was committed and came back; left in
    // place, it would count all runs again for each file pushed.
    Site("DROP TRIGGER hold ON run_files");
    const CommandResult rest = RunCommand({"--site-sync"}, bench.environment);
    EXPECT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(rest.out, "site: " + std::to_string(RUNS - batch) + " runs pushed, in sync\n");
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), RUNS);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM run_files")), 2 * RUNS);
    // The site has as many runs as the bench, so if each local uuid is found there, the two sets
    // are the same.
    std::set<std::string> local;
    for (const auto& row : Local(bench.History(), "SELECT uuid FROM runs")) {
        local.insert(row[0]);
    }
    for (const auto& row : Site("SELECT uuid FROM runs")) {
        local.erase(Text(row[0]));
    }
    EXPECT_TRUE(local.empty()) << local.size() << " runs are not on the site";
}

// A wrong password in the password file: refused by the server, said as libpq says it, and
// never written anywhere. PGPASSWORD, though right, is not used.
TEST_F(SiteCommandsTest, AWrongPasswordIsRefusedAndWrittenNowhere) {
    InitSite();
    // Both are odd enough not to turn up by chance in the output or the history's bytes, which are
    // searched for them below.
    const std::string right = "right-Pa55-4711";
    const std::string wrong = "wrong-Pa55-0815";
    const std::string login = BenchLogin("bench", right);
    // After BenchLogin, which has just written the right password to this file.
    Server().WritePgpass(Pgpass().string(), {{login, wrong}});
    Bench bench = MakeBench("bench");
    // libpq by itself prefers this variable to the password file, so the push would go through if
    // fwload let it.
    bench.environment["PGPASSWORD"] = right;
    Configure(bench, "conninfo = " + Login(login) + "\n");
    Append(bench, {Record(1, "SN-1")});

    const CommandResult text = RunCommand({"--site-sync"}, bench.environment);
    const CommandResult json = RunCommand({"--site-sync", "--json"}, bench.environment);
    for (const CommandResult* result : {&text, &json}) {
        EXPECT_EQ(result->status, 8) << result->err;
        EXPECT_NE(result->out.find("password authentication failed for user"), std::string::npos)
            << result->out;
        // The warning goes to stderr, once for each command, and leaves the JSON on stdout whole.
        EXPECT_EQ(Count(result->err, "PGPASSWORD is ignored: give the site's password in "
                                     "~/.pgpass, PGPASSFILE or a service file"),
                  1U)
            << result->err;
        for (const std::string& password : {right, wrong}) {
            EXPECT_EQ(result->out.find(password), std::string::npos) << result->out;
            EXPECT_EQ(result->err.find(password), std::string::npos) << result->err;
        }
    }
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    const std::string bytes = HistoryBytes(bench.History());
    // The refusal must be found in the history first: it shows that the message was stored and
    // that these are the right files to search for the passwords.
    EXPECT_NE(bytes.find("password authentication failed"), std::string::npos);
    EXPECT_EQ(bytes.find(right), std::string::npos);
    EXPECT_EQ(bytes.find(wrong), std::string::npos);
    EXPECT_EQ(LocalWaiting(bench.History()), 1);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), 0);
}

// A password in the connection string, wherever it is given, is refused before anything
// talks to the site; so is a command with no site at all.
TEST_F(SiteCommandsTest, APasswordInTheConnectionStringIsRefusedAndNothingConnects) {
    InitSite();
    const std::string password = "in-the-open-31337";
    const std::string login = BenchLogin("bench", password);
    // The login's real password, so nothing but fwload's own refusal keeps these strings from
    // connecting.
    const std::string keyword = Login(login) + " password=" + password;
    // The socket's folder is given as a parameter because its slashes cannot stand plainly in the
    // host's place, which is left empty.
    const std::string uri = "postgresql://" + login + ":" + password + "@/" + database_ +
                            "?host=" + Server().SocketFolder();
    const Bench bench = MakeBench("bench");
    Append(bench, {Record(1, "SN-1")});
    const std::vector<std::vector<std::string>> commands{
        {"--site-sync"}, {"--site-sync", "--json"}, {"--history"}, {"--site-init"}};

    // Each case fills either siteConf or given and leaves the other empty, so a refusal can come
    // from one source only. Four cases with four commands make sixteen runs.
    struct Case {
        std::string name, siteConf, given;
    } cases[] = {{"--site with password=", "", keyword},
                 {"--site with a URI's user:password@", "", uri},
                 {"site.conf with password=", "conninfo = " + keyword + "\n", ""},
                 {"site.conf with a URI's password", "conninfo = " + uri + "\n", ""}};
    for (const Case& c : cases) {
        Configure(bench, c.siteConf);
        // A copy, since --site is added to it and the next case needs the list as it was.
        for (std::vector<std::string> args : commands) {
            if (!c.given.empty()) {
                args.insert(args.end(), {"--site", c.given});
            } else if (args[0] == "--history") {
                args.push_back("--site");
            }
            SCOPED_TRACE(c.name + ": " + args[0]);
            const CommandResult result = RunCommand(args, bench.environment);
            EXPECT_EQ(result.status, 2) << result.out << result.err;
            EXPECT_NE(result.err.find(PASSWORD_REFUSED), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find(password), std::string::npos) << result.err;
            EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
        }
    }
    // Had any of them connected, its push would have gone: the login and password are right.
    EXPECT_EQ(LocalWaiting(bench.History()), 1);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM runs")), 0);
    // A refused string is a mistake in the command and not an outage: it may neither count as a
    // failure nor start the time the site is said to be unreachable.
    EXPECT_EQ(Local(bench.History(), "SELECT count(*) FROM site_state WHERE failures > 0 "
                                     "OR unreachable_since IS NOT NULL")[0][0],
              "0");
    EXPECT_EQ(HistoryBytes(bench.History()).find(password), std::string::npos);

    // An empty site.conf and no --site: the same status 2, but with JSON there is an event to say
    // that no site is configured.
    Configure(bench, "");
    const CommandResult text = RunCommand({"--site-sync"}, bench.environment);
    EXPECT_EQ(text.status, 2);
    EXPECT_EQ(text.err, "fwload: no site is configured: give --site CONNINFO or write site.conf\n");
    const CommandResult json = RunCommand({"--site-sync", "--json"}, bench.environment);
    EXPECT_EQ(json.status, 2);
    EXPECT_NE(json.out.find("\"configured\":false"), std::string::npos) << json.out;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
}

// The site's runs are keyed by their UUID: a history restored from before a push pushes
// its runs again, and the site keeps each as it first had it.
TEST_F(SiteCommandsTest, ARunPushedTwiceIsKeptOnce) {
    InitSite();
    const std::string login = BenchLogin("bench", "secret");
    const Bench bench = MakeBench("bench");
    Configure(bench, "conninfo = " + Login(login) + "\n");
    Append(bench, {Record(1, "SN-1"), Record(2, "SN-2")});
    const fs::path saved = folder() / "saved";
    // The whole folder is copied, in case part of the history is still in a file beside the
    // database. No command is running and Append has closed the store, so the copy is complete.
    fs::copy(bench.History().parent_path(), saved, fs::copy_options::recursive);

    const CommandResult first = RunCommand({"--site-sync"}, bench.environment);
    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_EQ(first.out, "site: 2 runs pushed, in sync\n");
    // The time of arrival is read too: a run that was replaced instead of kept would show a new
    // one.
    const Rows before = Site("SELECT uuid, received FROM runs ORDER BY uuid");

    // Removed before the copy goes back, so that no newer journal is left beside the older
    // database.
    fs::remove_all(bench.History().parent_path());
    fs::copy(saved, bench.History().parent_path(), fs::copy_options::recursive);
    EXPECT_EQ(LocalWaiting(bench.History()), 2);
    const CommandResult second = RunCommand({"--site-sync"}, bench.environment);
    EXPECT_EQ(second.status, 0) << second.err;
    // A run the site already has counts as pushed: the bench can take it off its outbox, which is
    // what matters to it.
    EXPECT_EQ(second.out, "site: 2 runs pushed, in sync\n");
    EXPECT_EQ(LocalWaiting(bench.History()), 0);
    EXPECT_EQ(Site("SELECT uuid, received FROM runs ORDER BY uuid"), before);
    EXPECT_EQ(Number(Site("SELECT count(*) FROM run_files")), 4);
}

// --site-init makes the schema, then finds it current; a bench's login may not make it;
// a site of the first version is brought to the current one with its runs kept.
TEST_F(SiteCommandsTest, SiteInitMakesKeepsAndMigratesTheSchema) {
    // The roles are the server's: made by the first --site-init of the process's server.
    const bool rolesThere = Number(Site("SELECT count(*) FROM pg_roles WHERE rolname IN "
                                        "('fwload_bench', 'fwload_reader')")) == 2;
    const CommandResult made = RunCommand({"--site-init", "--site", Admin()}, Environment());
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, std::string("applied migration 1 (runs and their files)\n"
                                    "applied migration 2 (signed sets and the sender of each "
                                    "run)\n"
                                    "the site's schema is now at version 2\n") +
                            (rolesThere ? ""
                                        : "made the role fwload_bench (may read runs and add "
                                          "them, never change them)\n"
                                          "made the role fwload_reader (may read runs)\n"
                                          "give each bench a login of its own in fwload_bench, "
                                          "e.g. in psql: CREATE ROLE bench3 LOGIN IN ROLE "
                                          "fwload_bench; \\password bench3\n"));
    EXPECT_EQ(
        Site("SELECT version, name FROM fwload_schema ORDER BY version"),
        (Rows{{"1", "runs and their files"}, {"2", "signed sets and the sender of each run"}}));
    // Both are groups without a login; a bench gets a login of its own as a member.
    EXPECT_EQ(Number(Site("SELECT count(*) FROM pg_roles WHERE rolname IN ('fwload_bench', "
                          "'fwload_reader') AND NOT rolcanlogin")),
              2);
    const CommandResult current = RunCommand({"--site-init", "--site", Admin()}, Environment());
    EXPECT_EQ(current.status, 0) << current.err;
    EXPECT_EQ(current.out, "the site's schema is up to date (version 2)\n");
    const CommandResult json =
        RunCommand({"--site-init", "--json", "--site", Admin()}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json.out, "{\"event\":\"site-init\",\"port\":null,\"version\":2,\"applied\":[],"
                        "\"roles_made\":[]}\n");
    EXPECT_TRUE(ValidEvents(folder(), json.out));

    const std::string login = BenchLogin("bench", "secret");
    Bench bench = MakeBench("bench");
    const CommandResult refused =
        RunCommand({"--site-init", "--site", Login(login)}, bench.environment);
    // The bench's role may read and add runs, but not create tables.
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_EQ(refused.err, "fwload: cannot make the site's schema: permission denied for schema "
                           "public: run --site-init as the database's owner or a role that may "
                           "create roles\n");

    // The first version's site, as an older fwload made it, with a run in it.
    const std::string old = database_ + "_v1";
    Server().Superuser("CREATE DATABASE " + old);
    const std::string oldSite = Server().SuperuserConninfo() + " dbname=" + old;
    {
        // The first migration is applied by hand, because --site-init would go straight on to the
        // current version. The block closes the connection before the command runs.
        fwsite::SiteConnection connection(oldSite);
        const fwsite::SiteWait wait = fwsite::WaitFor(std::chrono::seconds(60));
        ASSERT_EQ(connection.Connect(wait), std::nullopt);
        const fwsite::SiteMigration& first = fwsite::SiteMigrations()[0];
        // Makes sure the list still begins with version 1 before its SQL is used as the old
        // schema.
        ASSERT_EQ(first.version, 1);
        // The order counts: the version table first, then the migration, then the row that tells
        // --site-init that version 1 is already there and only 2 is to be applied.
        for (const std::string& sql :
             {std::string("CREATE TABLE fwload_schema (version integer PRIMARY KEY, name text "
                          "NOT NULL, applied timestamptz NOT NULL DEFAULT now())"),
              std::string(first.sql),
              "INSERT INTO fwload_schema (version, name) VALUES (1, '" + std::string(first.name) +
                  "')"}) {
            const auto applied = connection.Exec(sql, {}, wait);
            ASSERT_FALSE(std::holds_alternative<std::string>(applied))
                << std::get<std::string>(applied);
        }
    }
    // Names only columns of the first version, so neither sent_by nor set_name is given. The run
    // comes before its file, which refers to it.
    Sql(oldSite, "INSERT INTO runs (uuid, bench, operator, model, serial, port, outcome, "
                 "exit_status, reason, started, ended, bytes_sent) VALUES "
                 "('0f8fad5b-d9cb-469f-a165-70867728950e', 'bench-3', 'ann', 'PX41DN', 'SN-9', "
                 "'/dev/ttyACM0', 'updated', 0, '', now(), now(), 9000);"
                 "INSERT INTO run_files (run_uuid, position, kind, name, size, sha256, "
                 "bytes_sent) VALUES ('0f8fad5b-d9cb-469f-a165-70867728950e', 0, 'firmware', "
                 "'/srv/a.EFM', 9000, NULL, 9000)");
    const CommandResult migrated = RunCommand({"--site-init", "--site", oldSite}, Environment());
    EXPECT_EQ(migrated.status, 0) << migrated.err;
    EXPECT_EQ(migrated.out.rfind("applied migration 2 (signed sets and the sender of each run)\n"
                                 "the site's schema is now at version 2\n",
                                 0),
              0U)
        << migrated.out;
    // One run and one file are left, and the old file has no set name: the migration adds the
    // column without making up a value.
    EXPECT_EQ(Sql(oldSite, "SELECT bench, serial, (SELECT count(*) FROM run_files), "
                           "(SELECT count(*) FROM run_files WHERE set_name IS NULL) FROM runs"),
              (Rows{{"bench-3", "SN-9", "1", "1"}}));
    // Looks at no value; if the migration had not added the column, Sql would report the failed
    // query.
    Sql(oldSite, "SELECT sent_by FROM runs");
}

} // namespace
} // namespace clitest::site_commands
