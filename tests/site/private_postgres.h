// A private PostgreSQL server for one test process: its own folder under /tmp, a Unix socket
// there and no TCP, started from a data folder made by initdb once per build (shared by the
// test processes under a lock). As root, the server runs as the user postgres, since
// PostgreSQL refuses root. The superuser `postgres` connects without a password; every other
// login needs its password (scram-sha-256), so a wrong one is refused.
//
// Start the server on a thread that outlives it (the main thread): the server is ended when
// the thread that started it ends, so a test process that dies leaves no server behind.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fwsite_test {

// A statement's rows as text; none: NULL.
using Rows = std::vector<std::vector<std::optional<std::string>>>;

class PrivatePostgres {
public:
    // Makes the folder and starts the server; throws std::runtime_error saying why not.
    PrivatePostgres();
    // Stops the server however the test left it, and removes the folder.
    ~PrivatePostgres();
    PrivatePostgres(const PrivatePostgres&) = delete;
    PrivatePostgres& operator=(const PrivatePostgres&) = delete;

    // The folder of the socket: a conninfo's host=.
    const std::string& SocketFolder() const { return folder_; }
    // The database the conninfos name unless told another.
    static constexpr const char* DATABASE = "postgres";
    std::string SuperuserConninfo(const std::string& database = DATABASE) const;
    // A login's conninfo, without its password (give it in a password file).
    std::string BenchConninfo(const std::string& name,
                              const std::string& database = DATABASE) const;

    // Runs SQL as the superuser (several statements allowed); the last statement's rows,
    // as text (none: NULL). Throws std::runtime_error with the server's message.
    Rows Superuser(const std::string& sql, const std::string& database = DATABASE) const;
    // A LOGIN role with this password in the group fwload_bench (the site initialised).
    void CreateBenchLogin(const std::string& name, const std::string& password) const;

    struct PgpassEntry {
        std::string user, password;
    };
    // A password file (mode 0600) giving each entry's password for this server.
    void WritePgpass(const std::string& path, const std::vector<PgpassEntry>& entries) const;

    bool Running() const { return postmaster_ > 0; }
    // A fast shutdown: sessions ended, their transactions rolled back.
    void Stop();
    // The server lost at once, as in a crash: SIGKILL to the postmaster and its backends.
    void Kill();
    // Starts the stopped or killed server again on the same data.
    void Start();

private:
    std::string folder_;
    std::string data_;
    pid_t postmaster_ = -1;
    uid_t runAsUid_ = 0;
    gid_t runAsGid_ = 0;
    bool switchUser_ = false;

    void WaitUntilGone(int graceMilliseconds);
    void ForgetSharedMemory();
};

} // namespace fwsite_test
