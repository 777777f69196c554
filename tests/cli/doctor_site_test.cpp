// fwload --doctor's site item against a private PostgreSQL server, step by step as a centre
// lives it: no site, a database without the schema, the site made and a bench's login in
// order, logins with too many rights or too few, a schema older or newer than this fwload,
// passwords where none may be, a wrong one, and the server stopped with a run waiting.
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "private_postgres.h"
#include "service_bench_support.h"
#include "site/site_connection.h"
#include "site/site_schema.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;
using fwsite_test::PrivatePostgres;

// The doctor gives the site 5 s and the bus 2 s, at the same time.
constexpr std::chrono::seconds SITE_DOCTOR_LIMIT{60};
constexpr const char* DOCTOR_DATABASE = "doctor";
// Unusual texts, so that finding one in the output can only mean that the password was shown.
constexpr const char* DOCTOR_PASSWORD_IN_CONNINFO = "never-shown-3141";
constexpr const char* DOCTOR_PASSWORD_IN_ENVIRONMENT = "never-shown-2718";

// One server for the process, started on the main thread, which outlives it.
PrivatePostgres& DoctorsServer() {
    static PrivatePostgres server;
    return server;
}

// Failures are thrown, not returned: the later steps make no sense without a site, and an
// exception that leaves a step ends the test as failed. Both calls get the same `wait`.
void MakeSite(const std::string& conninfo) {
    fwsite::SiteConnection admin(conninfo);
    const fwsite::SiteWait wait = fwsite::WaitFor(std::chrono::seconds(60));
    if (const auto error = admin.Connect(wait)) {
        throw std::runtime_error("cannot connect as the superuser: " + *error);
    }
    const auto applied = fwsite::InitSite(admin, wait);
    if (const auto* error = std::get_if<std::string>(&applied)) {
        throw std::runtime_error("the site cannot be made: " + *error);
    }
}

// One state of the site and what the doctor must say of it. Every part of inFinding must occur in
// the finding, in any order, while inFix is a single part of the fix.
struct DoctorStep {
    const char* what;
    std::function<void()> before;           // what changes first
    std::vector<std::string> args;          // after --doctor --json
    std::map<std::string, std::string> env; // besides the test's
    const char* result;
    std::vector<std::string> inFinding;
    const char* inFix; // nullptr: no fix
};

// The steps share one database, one folder and one server, and each builds on what the steps
// before it left, so they can be neither reordered nor run alone.
TEST_F(ServiceBenchTest, TheDoctorTellsHowTheSiteStands) {
    PrivatePostgres& server = DoctorsServer();
    server.Superuser(std::string("CREATE DATABASE ") + DOCTOR_DATABASE);
    const std::string admin = server.SuperuserConninfo(DOCTOR_DATABASE);
    // Only connection strings so far: the logins bench3 and outsider are made in `configure`, at
    // the third step.
    const std::string bench = server.BenchConninfo("bench3", DOCTOR_DATABASE);
    const std::string outsider = server.BenchConninfo("outsider", DOCTOR_DATABASE);
    const fs::path pgpass = folder() / "pgpass";
    const fs::path wrongPgpass = folder() / "wrong-pgpass";
    const fs::path siteConf = folder() / "config" / "fwload" / "site.conf";
    // Runs as the third step, so that the first finds no site.conf and the second a database
    // without the schema. The outsider has a password in pgpass too, so its step gets as far as
    // the rights and does not stop at the login.
    const auto configure = [&] {
        MakeSite(admin);
        server.CreateBenchLogin("bench3", "bench secret");
        server.Superuser("CREATE ROLE outsider LOGIN PASSWORD 'outsider secret'");
        server.WritePgpass(pgpass, {{"bench3", "bench secret"}, {"outsider", "outsider secret"}});
        server.WritePgpass(wrongPgpass, {{"bench3", "not the secret"}});
        // The folder must be there first, since ofstream makes none. The stream is a temporary
        // that closes at the end of the statement, so the file is complete before the doctor reads
        // it.
        fs::create_directories(siteConf.parent_path());
        std::ofstream(siteConf) << "# bench 3 of the centre\nconninfo = " << bench
                                << "\nbench = bench-3\n";
    };
    // Plain bytes of 0x41, not passed through BuildUpdateFile as FirmwareFile does, and no device
    // is started in this test.
    const fs::path refused = WriteBytes("refused.EFM", Bytes(1500, 0x41));
    // The server stops before the run, so the run's record cannot reach the site and has to wait.
    // Environment() gives this run and the doctor after it the same state folder, which is how the
    // doctor comes to count 1 run waiting.
    const auto stopWithARunWaiting = [&] {
        server.Stop();
        auto environment = Environment();
        environment["PGPASSFILE"] = pgpass.string();
        const CommandResult run = RunCommand({"--firmware", refused.string()}, environment);
        EXPECT_EQ(run.status, 3) << run.err;
    };
    // The whole finding for a bench in order, used three times: when the site has been made, with
    // the note on PGPASSWORD added, and in the text report.
    const std::string inOrder = bench + " (from " + siteConf.string() +
                                "), bench bench-3: reachable as bench3; schema version 2; may "
                                "read and insert runs; no run waiting";

    // A step without --site relies on the site.conf that `configure` wrote. Stopping the server
    // comes last because nothing starts it again.
    const DoctorStep steps[] = {
        {"no site",
         [] {},
         {},
         {},
         "ok",
         {"no site configured: the history stays on this bench"},
         nullptr},
        {"a database without the schema",
         [] {},
         {"--site", admin},
         {},
         "warning",
         {"reachable as postgres; the database has no fwload schema yet"},
         "Run fwload --site-init as the centre's administrator"},
        {"the site made, and site.conf naming the bench's login",
         configure,
         {},
         {},
         "ok",
         {inOrder},
         nullptr},
        {"the superuser",
         [] {},
         {"--site", admin},
         {},
         "warning",
         {"may read and insert runs; this login may change or delete the site's records: "
          "benches should log in as a member of fwload_bench only"},
         "LOGIN IN ROLE fwload_bench"},
        {"a login outside fwload_bench",
         [] {},
         {"--site", outsider},
         {},
         "warning",
         {"reachable as outsider", "this login may neither read nor insert runs"},
         "GRANT fwload_bench TO outsider;"},
        {"an older schema",
         [&] { server.Superuser("DELETE FROM fwload_schema WHERE version = 2", DOCTOR_DATABASE); },
         {},
         {},
         "warning",
         {"schema version 1, older than this fwload's 2"},
         "Run fwload --site-init as the centre's administrator"},
        {"a newer schema",
         [&] {
             // The step before deleted version 2 and left 1 as the newest. This puts 2 back and
             // adds 3, so the doctor reports 3; the next step deletes 3, and the later steps find
             // version 2 again.
             server.Superuser("INSERT INTO fwload_schema (version, name) VALUES (2, 'again'), "
                              "(3, 'later')",
                              DOCTOR_DATABASE);
         },
         {},
         {},
         "warning",
         {"schema version 3: this fwload is older than the site"},
         "Install the fwload"},
        {"a password in --site",
         [&] { server.Superuser("DELETE FROM fwload_schema WHERE version = 3", DOCTOR_DATABASE); },
         {"--site", bench + " password=" + DOCTOR_PASSWORD_IN_CONNINFO},
         {},
         "fail",
         {"the site's connection string holds a password"},
         "~/.pgpass"},
        {"PGPASSWORD set",
         [] {},
         {},
         {{"PGPASSWORD", DOCTOR_PASSWORD_IN_ENVIRONMENT}},
         "warning",
         {inOrder + "; PGPASSWORD is ignored"},
         "Unset PGPASSWORD"},
        {"a wrong password",
         [] {},
         {},
         {{"PGPASSFILE", wrongPgpass.string()}},
         "warning",
         {"bench bench-3: not reachable (", "password authentication failed"},
         "~/.pgpass"},
        {"the server stopped",
         stopWithARunWaiting,
         {},
         {},
         "warning",
         {"bench bench-3: not reachable (", "; pushes failing since 20",
          "; 1 run waiting here for it; updates go on and are recorded here"},
         "See that the server is running"},
    };
    for (const DoctorStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        // Made afresh for each step, so that a PGPASSWORD set for one does not reach the next.
        auto environment = Environment();
        environment["PGPASSFILE"] = pgpass.string();
        // A file that does not exist, so that libpq takes no service definitions from the user's
        // own home.
        environment["PGSERVICEFILE"] = (folder() / "no-services").string();
        // Applied last, so a step can replace a value set above: the wrong password step puts
        // wrong-pgpass in place of pgpass.
        for (const auto& [name, value] : step.env) {
            environment[name] = value;
        }
        const CommandResult result =
            RunCommand(With({"--doctor", "--json"}, step.args), environment, SITE_DOCTOR_LIMIT);
        ASSERT_TRUE(result.exitedNormally) << "still running after a minute";
        EXPECT_EQ(result.err, "");
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        // Checked at every step, not just those that pass a password. "secret" is part of all the
        // passwords written to the two pgpass files, so one word covers them.
        for (const char* password :
             {DOCTOR_PASSWORD_IN_CONNINFO, DOCTOR_PASSWORD_IN_ENVIRONMENT, "secret"}) {
            EXPECT_EQ(result.out.find(password), std::string::npos) << result.out;
        }
        const std::string line = LineWith(result.out, "\"check\":\"site\"");
        // An ASSERT, because parsing an empty line would throw and hide the output that explains
        // the failure.
        ASSERT_NE(line, "") << result.out;
        const nlohmann::json item = nlohmann::json::parse(line);
        EXPECT_EQ(item["result"], step.result) << line;
        const std::string finding = item["finding"];
        for (const std::string& part : step.inFinding) {
            EXPECT_NE(finding.find(part), std::string::npos) << part << "\nin: " << finding;
        }
        // The key is expected even when there is nothing to do, with null as its value.
        if (step.inFix == nullptr) {
            EXPECT_TRUE(item["fix"].is_null()) << line;
        } else {
            EXPECT_NE(item["fix"].get<std::string>().find(step.inFix), std::string::npos) << line;
        }
        // The text report is compared once, for the state in order. The step is found by its name,
        // so a change to the name in the table must be made here too.
        if (std::string(step.what) == "the site made, and site.conf naming the bench's login") {
            const CommandResult text = RunCommand({"--doctor"}, environment, SITE_DOCTOR_LIMIT);
            // The result is padded to 9 characters and the item's name to 15, so the finding
            // starts at column 24, counted from 0.
            EXPECT_EQ(LineWith(text.out, " site "), "ok       site           " + inOrder)
                << text.out;
        }
    }
}

} // namespace
} // namespace clitest
