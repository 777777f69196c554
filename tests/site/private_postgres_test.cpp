// The tests' private server itself: it takes the superuser without a password and a login
// only with its own, and comes back after a stop and after a crash with its data.
#include <filesystem>
#include <libpq-fe.h>
#include <string>

#include <gtest/gtest.h>

#include "private_postgres.h"

namespace {

using fwsite_test::PrivatePostgres;

// An empty string means connected. The message is copied before PQfinish frees it.
std::string ConnectError(const std::string& conninfo) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    std::string error = PQstatus(conn) == CONNECTION_OK ? "" : PQerrorMessage(conn);
    PQfinish(conn);
    return error;
}

TEST(PrivatePostgres, ServesLoginsAndSurvivesStopAndCrash) {
    std::string folder;
    {
        PrivatePostgres server;
        folder = server.SocketFolder();
        EXPECT_EQ(ConnectError(server.SuperuserConninfo()), "");
        // CreateBenchLogin grants membership of fwload_bench, so that role has to come first.
        server.Superuser("CREATE ROLE fwload_bench NOLOGIN; CREATE TABLE kept(n int);"
                         "INSERT INTO kept VALUES (7)");
        // Holds a colon and a backslash, the two characters that a password file must escape.
        server.CreateBenchLogin("bench1", "right:pass\\word");
        const std::string pgpass = folder + "/pgpass";
        server.WritePgpass(pgpass, {{"bench1", "right:pass\\word"}});
        EXPECT_EQ(ConnectError(server.BenchConninfo("bench1") + " passfile=" + pgpass), "");
        // The same login with only the password changed, which proves that the password is
        // checked.
        server.WritePgpass(pgpass, {{"bench1", "wrong"}});
        EXPECT_NE(ConnectError(server.BenchConninfo("bench1") + " passfile=" + pgpass)
                      .find("password authentication failed"),
                  std::string::npos);

        server.Stop();
        EXPECT_FALSE(server.Running());
        EXPECT_NE(ConnectError(server.SuperuserConninfo()), "");
        server.Start();
        // Killed without a shutdown, so the next start has to recover the data. The row 7 was
        // written before both the stop and the crash and must outlast them.
        server.Kill();
        EXPECT_NE(ConnectError(server.SuperuserConninfo()), "");
        server.Start();
        EXPECT_EQ(server.Superuser("SELECT n FROM kept"), (fwsite_test::Rows{{"7"}}));
    }
    // The inner scope has ended, so the destructor has run.
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
