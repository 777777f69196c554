// What the site's tests share: the process's private server, and on it a site of the
// test's own (a database initialised, two bench logins whose passwords are in a password
// file), so tests run in one process or apart alike; runs to push.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "private_postgres.h"
#include "site/site_connection.h"
#include "site/site_run.h"

namespace fwsite_test {

// Started at the first call; one per test process.
PrivatePostgres& TestServer();

// A limit no healthy call comes near.
inline constexpr auto GENEROUS = std::chrono::seconds(60);

// A wait that ends at GENEROUS, without a stop.
fwsite::SiteWait GenerousWait();

// True once `condition` holds, false if it never did within GENEROUS.
bool WaitUntil(const std::function<bool()>& condition);

// A database of its own on the test server, empty.
std::string FreshDatabase();

struct SiteScene {
    PrivatePostgres& server = TestServer();
    std::string database = FreshDatabase();
    std::string bench1 = database + "_bench1";
    std::string bench2 = database + "_bench2";
    std::string pgpass = server.SocketFolder() + "/" + database + ".pgpass";

    // The site initialised in its database, logins bench1 and bench2 made.
    SiteScene();
    std::string AdminConninfo() const;
    // A login's conninfo with the password file.
    std::string Conninfo(const std::string& login) const;
    Rows Superuser(const std::string& sql) const;
    // A single number from the superuser's query.
    long long Count(const std::string& sql) const;
};

// A run with a uuid from `number`, one file per `files`.
fwsite::SiteRun MakeRun(int number, const std::string& serial = "SN1", int files = 2);

} // namespace fwsite_test
