/*
 * Gives each test a site of its own on one PostgreSQL server per process. The member initialisers
 * of SiteScene start the server if need be and create the database before the constructor body
 * runs; the body then applies the schema, makes the logins and writes the password file that
 * Conninfo points to. A step that fails there throws, so no test goes on with half a site. MakeRun
 * stands apart and builds runs without touching the server.
 */
#include "site_scene.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <thread>

#include "site/site_schema.h"

namespace fwsite_test {

PrivatePostgres& TestServer() {
    static const std::unique_ptr<PrivatePostgres> server = std::make_unique<PrivatePostgres>();
    return *server;
}

fwsite::SiteWait GenerousWait() {
    return fwsite::WaitFor(GENEROUS);
}

bool WaitUntil(const std::function<bool()>& condition) {
    // The deadline is looked at only between calls, so the condition is tried at least once and
    // one that blocks can overrun it.
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string FreshDatabase() {
    // The counter has no lock, so databases are to be made from one thread.
    static int made = 0;
    const std::string name = "site" + std::to_string(++made);
    TestServer().Superuser("CREATE DATABASE " + name);
    return name;
}

SiteScene::SiteScene() {
    fwsite::SiteConnection admin(AdminConninfo());
    const fwsite::SiteWait wait = fwsite::WaitFor(GENEROUS);
    if (const auto error = admin.Connect(wait)) {
        throw std::runtime_error("cannot connect as the superuser: " + *error);
    }
    const auto applied = fwsite::InitSite(admin, wait);
    if (const auto* error = std::get_if<std::string>(&applied)) {
        throw std::runtime_error("the site cannot be initialised: " + *error);
    }
    server.CreateBenchLogin(bench1, "first secret");
    // The colon is also the field separator of a password file, so this login works only if it is
    // escaped there.
    server.CreateBenchLogin(bench2, "second:secret");
    server.WritePgpass(pgpass, {{bench1, "first secret"}, {bench2, "second:secret"}});
}

std::string SiteScene::AdminConninfo() const {
    return server.SuperuserConninfo(database);
}

std::string SiteScene::Conninfo(const std::string& login) const {
    return server.BenchConninfo(login, database) + " passfile=" + pgpass;
}

Rows SiteScene::Superuser(const std::string& sql) const {
    return server.Superuser(sql, database);
}

long long SiteScene::Count(const std::string& sql) const {
    const Rows rows = Superuser(sql);
    if (rows.size() != 1 || rows[0].size() != 1 || !rows[0][0]) {
        throw std::runtime_error("not one number: " + sql);
    }
    return std::stoll(*rows[0][0]);
}

fwsite::SiteRun MakeRun(int number, const std::string& serial, int files) {
    char uuid[40];
    // Padding to 12 digits completes the UUID, so 7 ends in 000000000007. The same number gives
    // the same id, which is how tests make duplicates.
    std::snprintf(uuid, sizeof uuid, "00000000-0000-4000-8000-%012d", number);
    fwsite::SiteRun run;
    run.uuid = uuid;
    run.bench = "bench-3";
    run.operatorName = "ann";
    run.model = "GPS-18x";
    run.serial = serial;
    run.port = "/dev/ttyUSB0";
    run.outcome = "success";
    run.exitStatus = 0;
    run.reason = "";
    run.started = "2027-01-02T10:42:00.123Z";
    run.ended = "2027-01-02T10:43:30.500Z";
    run.bytesSent = 1000 + static_cast<std::uint64_t>(number);
    for (int i = 0; i < files; ++i) {
        fwsite::SiteFile file;
        file.kind = i == 0 ? "firmware" : "maps";
        file.name = "/srv/fw/file" + std::to_string(i) + ".bin";
        file.size = 4096 * static_cast<std::uint64_t>(i + 1);
        // The letter is a hex digit only up to the sixth file.
        file.sha256 = std::string(64, static_cast<char>('a' + i));
        file.bytesSent = *file.size;
        if (i == 0) {
            file.set = fwsite::SiteSet{"centre-maps", "2027.1", "F00D"};
        }
        run.files.push_back(file);
    }
    return run;
}

} // namespace fwsite_test
