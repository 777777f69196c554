/*
 * Runs a throwaway PostgreSQL server for each PrivatePostgres object. The constructor removes the
 * folders of dead processes, copies a template data folder (built with initdb when its stamp
 * differs), writes the login rules, gives the files to the server's user and calls Start, which
 * forks postgres and polls until it answers. postmaster_ ties the rest together: Start sets it,
 * while Stop and Kill signal that process, reap it and put -1 back. The SQL helpers open a new
 * superuser connection over the socket in folder_ for each call.
 */
#include "private_postgres.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <libpq-fe.h>
#include <memory>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fwsite_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous: a loaded machine running many test processes at once.
constexpr auto READY_LIMIT = std::chrono::seconds(60);
constexpr auto POLL_PAUSE = std::chrono::milliseconds(2);
// MakeFolder writes names with this prefix and SweepAbandonedFolders finds them by it. The sweep
// takes the first digits after it as the owner's pid, so a folder's kind must hold no digits.
constexpr const char* FOLDER_PREFIX = "fwload-pg-";

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error("private PostgreSQL: " + what);
}

// Describes errno as it stands when this runs, so it belongs directly after the failed call.
std::string ErrnoText(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

std::string Bin(const char* program) {
    return std::string(FWLOAD_POSTGRES_BIN) + "/" + program;
}

// initdb's arguments after -D: they decide what the template holds, so they are its stamp.
const std::vector<std::string>& InitdbOptions() {
    // Both Stamp and RunInitdb read this list, so changing an option also changes the stamp and
    // makes the next run rebuild the template.
    static const std::vector<std::string> options{
        "-U", "postgres", "-E", "UTF8", "--locale=C", "--auth=trust", "--no-sync",
        // 1 MB WAL segments: a data folder of a third the size, copied faster.
        "--wal-segsize=1", "--no-instructions"};
    return options;
}

// The program's path is part of the stamp, so a PostgreSQL installed elsewhere gets a new template
// too. The -D folder is left out, as it differs on each build.
std::string Stamp() {
    std::string stamp = Bin("initdb");
    for (const std::string& option : InitdbOptions()) {
        stamp += " " + option;
    }
    return stamp + "\n";
}

// A missing or unreadable file reads as an empty string, which callers rely on: no stamp means no
// template, and an empty /proc entry means the process has gone.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Keeps error messages short: a log of 5000 bytes is cut to bytes 3000 onwards, one of 2000 or
// fewer is given whole.
std::string LogTail(const std::string& path) {
    const std::string log = ReadFile(path);
    constexpr std::size_t TAIL = 2000;
    return log.size() > TAIL ? log.substr(log.size() - TAIL) : log;
}

// Who runs initdb and the server: as root, the user postgres; otherwise oneself.
struct RunAs {
    // uid and gid count only when this is true; their zero defaults do not ask for root.
    bool switchUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

RunAs ServerUser() {
    if (::geteuid() != 0) {
        return {};
    }
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) {
        Fail("running as root, and there is no user postgres to run the server as");
    }
    // The ids are copied out at once, because getpwnam returns static storage that a later lookup
    // may overwrite.
    return {true, user->pw_uid, user->pw_gid};
}

void ChownTree(const std::string& root, const RunAs& as) {
    if (!as.switchUser) {
        return;
    }
    // The iterator below does not yield the root itself, so it is changed here. lchown changes a
    // symbolic link rather than the file it points to.
    if (::lchown(root.c_str(), as.uid, as.gid) != 0) {
        Fail(ErrnoText("chown " + root));
    }
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (::lchown(entry.path().c_str(), as.uid, as.gid) != 0) {
            Fail(ErrnoText("chown " + entry.path().string()));
        }
    }
}

// The destination must hold none of these files yet, since without an overwrite option fs::copy
// reports an existing file as an error.
void CopyTree(const std::string& from, const std::string& to) {
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive, error);
    if (error) {
        Fail("copying " + from + " to " + to + ": " + error.message());
    }
    // The server refuses a data folder others may read.
    fs::permissions(to, fs::perms::owner_all, error);
}

// For kind "template-" and pid 4321 the folder is /tmp/fwload-pg-template-4321-XXXXXX, with
// mkdtemp replacing the X's in place. It is created with mode 0700 for the caller, so as root it
// needs ChownTree before the server's user can enter it.
std::string MakeFolder(const std::string& kind) {
    std::string pattern =
        "/tmp/" + std::string(FOLDER_PREFIX) + kind + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        Fail(ErrnoText("mkdtemp " + pattern));
    }
    return pattern;
}

// The folders of test processes that died without cleaning up.
void SweepAbandonedFolders() {
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/tmp", error)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(FOLDER_PREFIX, 0) != 0) {
            continue;
        }
        std::string rest = name.substr(std::strlen(FOLDER_PREFIX));
        const std::size_t digits = rest.find_first_of("0123456789");
        if (digits == std::string::npos) {
            continue;
        }
        // From "template-4321-Ab12Cd" the first digit is at 9, and strtol reads 4321 and stops at
        // the dash.
        const long owner = std::strtol(rest.c_str() + digits, nullptr, 10);
        // Signal 0 only asks whether the process exists. A process of another user fails with
        // EPERM instead of ESRCH, so its folder stays. The check for a positive pid matters
        // because kill treats 0 and negative numbers as process groups.
        if (owner > 0 && ::kill(static_cast<pid_t>(owner), 0) != 0 && errno == ESRCH) {
            fs::remove_all(entry.path(), error);
        }
    }
}

// Everything the child needs, made before the fork: after it, only async-signal-safe calls.
struct Launch {
    // args[0] is also the path that execve runs, so it must be a full path: execve does not search
    // PATH.
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string logPath;
    std::string workFolder;
    RunAs as;
    // The signal the child gets when the thread that started it ends. initdb keeps this default;
    // Start asks for SIGQUIT.
    int parentDeathSignal = SIGKILL;
};

std::vector<std::string> ChildEnvironment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        // The caller's PGDATA, PGHOST, locale... are not this server's.
        if (variable.starts_with("PG") || variable.starts_with("LC_") ||
            variable.starts_with("LANG=")) {
            continue;
        }
        env.emplace_back(variable);
    }
    // LC_ALL outranks the other locale variables, so the logs quoted in errors are untranslated.
    // The loop has dropped the caller's own LC_ALL, so this is the only one.
    env.emplace_back("LC_ALL=C");
    return env;
}

// Returns the child's pid without waiting for it. A failure after the fork shows only in its exit
// status: 126 when the setup failed, 127 when the program could not be run. argv and envp point
// into the launch's strings, which must stay unchanged until the fork.
pid_t Spawn(const Launch& launch) {
    std::vector<char*> argv;
    for (const std::string& arg : launch.args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : launch.env) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    // Appending keeps the output of earlier starts in server.log. The close-on-exec flag drops
    // this descriptor at execve, while the copies dup2 makes on 1 and 2 stay open.
    const int log = ::open(launch.logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0) {
        Fail(ErrnoText("open " + launch.logPath));
    }
    // The log is created after ChownTree has run, so as root it needs its own change of owner.
    if (launch.as.switchUser && ::fchown(log, launch.as.uid, launch.as.gid) != 0) {
        ::close(log);
        Fail(ErrnoText("chown " + launch.logPath));
    }
    const int nullInput = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Taken before the fork, so the child can tell whether its parent is still the same one.
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(nullInput, 0);
        ::dup2(log, 1);
        ::dup2(log, 2);
        // The order matters: once setuid has given up root, the process may no longer change its
        // groups.
        if (launch.as.switchUser && (::setgroups(0, nullptr) != 0 || ::setgid(launch.as.gid) != 0 ||
                                     ::setuid(launch.as.uid) != 0)) {
            _exit(126);
        }
        // After the change of user, which clears it.
        ::prctl(PR_SET_PDEATHSIG, launch.parentDeathSignal);
        // If the parent died before prctl took effect, no signal would ever come; the child then
        // sees another parent and leaves by itself.
        if (::getppid() != parent || ::chdir(launch.workFolder.c_str()) != 0) {
            _exit(126);
        }
        ::execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent.
        _exit(127);
    }
    // The closes below may change errno, and the message must name fork's failure.
    const int forkErrno = errno;
    ::close(log);
    ::close(nullInput);
    if (child < 0) {
        errno = forkErrno;
        Fail(ErrnoText("fork"));
    }
    return child;
}

// Turns a waitpid status into words for an error: "exit status 127", or "signal Killed" after a
// SIGKILL.
std::string WaitStatusText(int status) {
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return std::string("signal ") + ::strsignal(WTERMSIG(status));
    }
    return "status " + std::to_string(status);
}

// Runs initdb to its end as the given user, who must already own the folder, since the data goes
// inside it. The log lies beside the data and is quoted if initdb fails.
void RunInitdb(const std::string& folder, const std::string& data, const RunAs& as) {
    Launch launch{
        {Bin("initdb"), "-D", data}, ChildEnvironment(), folder + "/initdb.log", folder, as};
    for (const std::string& option : InitdbOptions()) {
        launch.args.push_back(option);
    }
    const pid_t child = Spawn(launch);
    int status = 0;
    // A signal handler can interrupt the wait, which is then simply repeated.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        Fail("initdb failed (" + WaitStatusText(status) + "):\n" + LogTail(launch.logPath));
    }
}

// An flock lock, held until the descriptor is closed, and so also given up when the process dies.
// Close-on-exec keeps an initdb started under the lock from holding it further.
class FileLock {
public:
    explicit FileLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_ < 0) {
            Fail(ErrnoText("open " + path));
        }
    }
    ~FileLock() { ::close(fd_); }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    // Blocks until granted, and also converts a lock already held. A conversion is not atomic:
    // another process may get the lock in between, so what was checked before must be checked
    // again.
    void Take(int how) {
        while (::flock(fd_, how) != 0) {
            if (errno != EINTR) {
                Fail(ErrnoText("flock"));
            }
        }
    }

private:
    int fd_;
};

// Call with the lock held. A missing folder gives an empty string, which never equals a stamp, so
// it counts as not ready.
bool TemplateReady(const std::string& templateFolder) {
    return ReadFile(templateFolder + "/fwload-template-stamp") == Stamp();
}

// Made by initdb once per build; then every server copies it.
void MakeTemplate(const std::string& templateFolder, const RunAs& as) {
    std::error_code error;
    fs::remove_all(templateFolder, error);
    // initdb works in a scratch folder that the server's user owns; this process then copies the
    // result to the template's place.
    const std::string scratch = MakeFolder("template-");
    ChownTree(scratch, as);
    try {
        RunInitdb(scratch, scratch + "/data", as);
        // A rename cannot cross file systems, and /tmp may be another one, so the data is first
        // copied next to its destination. A partial copy left by a run that died is removed here.
        const std::string partial = templateFolder + ".partial";
        fs::remove_all(partial, error);
        CopyTree(scratch + "/data", partial);
        std::ofstream(partial + "/fwload-template-stamp") << Stamp();
        // The rename comes last, so the template appears under its name only when whole and
        // stamped.
        fs::rename(partial, templateFolder);
    } catch (...) {
        fs::remove_all(scratch, error);
        throw;
    }
    fs::remove_all(scratch, error);
}

// Many processes may copy at once under the shared lock; only a builder needs the exclusive one.
// The lock is held through the copy, so no builder can remove the template halfway.
void CopyTemplateTo(const std::string& data, const RunAs& as) {
    const std::string templateFolder = FWLOAD_POSTGRES_TEMPLATE;
    fs::create_directories(fs::path(templateFolder).parent_path());
    // The lock file lies beside the template, not inside it, because MakeTemplate deletes that
    // folder.
    FileLock lock(templateFolder + ".lock");
    lock.Take(LOCK_SH);
    while (!TemplateReady(templateFolder)) {
        lock.Take(LOCK_EX);
        // Checked again, since another process may have built the template while this one waited
        // for the lock.
        if (!TemplateReady(templateFolder)) {
            MakeTemplate(templateFolder, as);
        }
        // Going back to shared may let another builder in first, hence the loop checks once more
        // before copying.
        lock.Take(LOCK_SH);
    }
    CopyTree(templateFolder, data);
}

// Replaces the rules initdb wrote. PostgreSQL uses the first line that matches, so the superuser's
// line must stay above the one for all logins, or postgres would need a password as well.
void WriteHba(const std::string& data) {
    std::ofstream hba(data + "/pg_hba.conf", std::ios::trunc);
    hba << "local all postgres trust\n"
           "local all all scram-sha-256\n";
    if (!hba) {
        Fail("cannot write " + data + "/pg_hba.conf");
    }
}

// Closes the connection on each way out, including when Fail throws.
struct ConnectionCloser {
    void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// PQconnectdb returns an object even when connecting fails, and the error text lives in it. The
// message is copied into the exception before unwinding frees the connection.
Connection ConnectOrFail(const std::string& conninfo) {
    Connection conn(PQconnectdb(conninfo.c_str()));
    if (PQstatus(conn.get()) != CONNECTION_OK) {
        Fail(std::string("cannot connect as the superuser: ") + PQerrorMessage(conn.get()));
    }
    // "already exists, skipping" and the like, in the tests' output, would only be noise.
    PQsetNoticeProcessor(
        conn.get(), [](void*, const char*) {}, nullptr);
    return conn;
}

// Finds the processes whose parent is the given one by reading /proc. One that ends during the
// scan reads as empty and is skipped.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        // A command name may itself hold spaces and brackets, so parsing starts after the last
        // one: "812 (a) b) S 790" leaves "S 790", parent 790.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        // "pid (comm) state ppid ..."
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0;
        if (fields >> state >> ppid && ppid == parent) {
            children.push_back(static_cast<pid_t>(std::stol(name)));
        }
    }
    return children;
}

} // namespace

PrivatePostgres::PrivatePostgres() {
    if (std::string(FWLOAD_POSTGRES_BIN).empty()) {
        Fail("PostgreSQL's server is not installed (no initdb found): run scripts/setup.sh");
    }
    SweepAbandonedFolders();
    const RunAs as = ServerUser();
    // Kept in the object because Start needs them again after a Stop or Kill.
    switchUser_ = as.switchUser;
    runAsUid_ = as.uid;
    runAsGid_ = as.gid;
    folder_ = MakeFolder("");
    data_ = folder_ + "/data";
    try {
        CopyTemplateTo(data_, as);
        WriteHba(data_);
        // After the copy and the new pg_hba.conf, so both get the server's user as owner, and
        // before Start, which needs to read them.
        ChownTree(folder_, as);
        Start();
    } catch (...) {
        // The destructor does not run when a constructor throws, so the folder is removed here.
        std::error_code error;
        fs::remove_all(folder_, error);
        throw;
    }
}

PrivatePostgres::~PrivatePostgres() {
    if (Running()) {
        // Immediate shutdown: the data goes with the folder.
        ::kill(postmaster_, SIGQUIT);
        // The folder must outlast the server: if the wait turns into a Kill, postmaster.pid is
        // still read from it.
        WaitUntilGone(10000);
    }
    std::error_code error;
    fs::remove_all(folder_, error);
}

// libpq takes a host that starts with a slash as a socket folder. The database name is put in
// unquoted, so it must hold no spaces or quotes.
std::string PrivatePostgres::SuperuserConninfo(const std::string& database) const {
    return "host=" + folder_ + " dbname=" + database + " user=postgres";
}

std::string PrivatePostgres::BenchConninfo(const std::string& name,
                                           const std::string& database) const {
    return "host=" + folder_ + " dbname=" + database + " user=" + name;
}

// Each call has its own connection, so a SET or a temporary table does not reach the next one.
// Statements sent together run as one transaction unless they hold their own BEGIN or COMMIT.
Rows PrivatePostgres::Superuser(const std::string& sql, const std::string& database) const {
    const Connection conn = ConnectOrFail(SuperuserConninfo(database));
    const Result result(PQexec(conn.get(), sql.c_str()));
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        Fail(std::string("the superuser's statement failed: ") + PQerrorMessage(conn.get()) +
             "in: " + sql);
    }
    Rows rows;
    for (int row = 0; row < PQntuples(result.get()); ++row) {
        auto& values = rows.emplace_back();
        for (int column = 0; column < PQnfields(result.get()); ++column) {
            // PQgetvalue gives an empty string for NULL too, so only this test tells the two
            // apart.
            if (PQgetisnull(result.get(), row, column) != 0) {
                values.emplace_back(std::nullopt);
            } else {
                values.emplace_back(std::string(PQgetvalue(result.get(), row, column),
                                                PQgetlength(result.get(), row, column)));
            }
        }
    }
    return rows;
}

// The role fwload_bench must exist already. The connection opened here serves only the quoting,
// which follows its encoding; Superuser runs the statement on another.
void PrivatePostgres::CreateBenchLogin(const std::string& name, const std::string& password) const {
    const Connection conn = ConnectOrFail(SuperuserConninfo());
    const auto quote = [&](const std::string& text, bool identifier) {
        // Both calls add the surrounding quotes themselves: the password o'k becomes 'o''k'.
        char* quoted = identifier ? PQescapeIdentifier(conn.get(), text.c_str(), text.size())
                                  : PQescapeLiteral(conn.get(), text.c_str(), text.size());
        if (quoted == nullptr) {
            Fail(std::string("cannot quote: ") + PQerrorMessage(conn.get()));
        }
        std::string result(quoted);
        PQfreemem(quoted);
        return result;
    };
    Superuser("CREATE ROLE " + quote(name, true) + " LOGIN PASSWORD " + quote(password, false) +
              " IN ROLE fwload_bench");
}

// Writes lines of host:port:database:user:password, with * for any port and database. libpq takes
// the first match, so of two entries for one user the earlier counts.
void PrivatePostgres::WritePgpass(const std::string& path,
                                  const std::vector<PgpassEntry>& entries) const {
    const auto field = [](const std::string& text) {
        std::string escaped;
        for (const char c : text) {
            // A colon would end the field, so right:pass\word is written as right\:pass\\word.
            if (c == ':' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        return escaped;
    };
    std::string text;
    for (const PgpassEntry& entry : entries) {
        text += field(folder_) + ":*:*:" + field(entry.user) + ":" + field(entry.password) + "\n";
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        Fail(ErrnoText("open " + path));
    }
    // libpq ignores a password file others may read, so an existing file is narrowed too.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) {
        Fail(ErrnoText("write " + path));
    }
}

void PrivatePostgres::Start() {
    if (Running()) {
        return;
    }
    // No TCP. No fsync, since the data goes with the folder; but a commit is still written
    // out before it is acknowledged, so it survives the server's own crash (Kill).
    static const char* const SETTINGS[] = {"listen_addresses=",
                                           "fsync=off",
                                           "full_page_writes=off",
                                           "shared_buffers=16MB",
                                           "max_connections=40",
                                           "autovacuum=off",
                                           "jit=off",
                                           "huge_pages=off",
                                           "dynamic_shared_memory_type=mmap"};
    Launch launch{{Bin("postgres"), "-D", data_, "-k", folder_},
                  ChildEnvironment(),
                  folder_ + "/server.log",
                  folder_,
                  {switchUser_, runAsUid_, runAsGid_},
                  // An immediate shutdown, which frees the server's shared memory.
                  SIGQUIT};
    // Settings given with -c outrank postgresql.conf, so the copied file needs no edit. With mmap,
    // dynamic shared memory lies in files in the data folder and goes with it.
    for (const char* setting : SETTINGS) {
        launch.args.push_back("-c");
        launch.args.push_back(setting);
    }
    postmaster_ = Spawn(launch);
    // Limits a single ping, so one that hangs still gets back to the deadline check.
    const std::string ping = SuperuserConninfo() + " connect_timeout=10";
    const auto deadline = Clock::now() + READY_LIMIT;
    while (PQping(ping.c_str()) != PQPING_OK) {
        int status = 0;
        // Returns 0 while the server runs. Once it is reaped its pid may be reused, so postmaster_
        // is cleared before throwing.
        if (::waitpid(postmaster_, &status, WNOHANG) == postmaster_) {
            postmaster_ = -1;
            Fail("the server ended (" + WaitStatusText(status) + ") as it started:\n" +
                 LogTail(launch.logPath));
        }
        if (Clock::now() > deadline) {
            ::kill(postmaster_, SIGQUIT);
            // The server is ended before throwing, because a failing constructor leaves no
            // destructor to do it.
            WaitUntilGone(10000);
            Fail("the server did not accept connections within 60 s:\n" + LogTail(launch.logPath));
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
}

// Returns once the server has gone, so Start may follow directly. One still there after 60 s is
// killed.
void PrivatePostgres::Stop() {
    if (!Running()) {
        return;
    }
    ::kill(postmaster_, SIGINT);
    WaitUntilGone(60000);
}

void PrivatePostgres::Kill() {
    if (!Running()) {
        return;
    }
    // Listed before the postmaster dies, because its orphans then get another parent and could no
    // longer be found.
    const std::vector<pid_t> backends = ChildrenOf(postmaster_);
    ::kill(postmaster_, SIGKILL);
    for (const pid_t backend : backends) {
        ::kill(backend, SIGKILL);
    }
    int status = 0;
    while (::waitpid(postmaster_, &status, 0) < 0 && errno == EINTR) {
    }
    postmaster_ = -1;
    // Needs the postmaster.pid file, which a killed server has no chance to remove.
    ForgetSharedMemory();
}

// Call after sending a signal, with postmaster_ set: waitpid on -1 would take any child. When the
// grace runs out, Kill does the reaping and clears postmaster_.
void PrivatePostgres::WaitUntilGone(int graceMilliseconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(graceMilliseconds);
    int status = 0;
    while (::waitpid(postmaster_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            Kill();
            return;
        }
        std::this_thread::sleep_for(POLL_PAUSE);
    }
    postmaster_ = -1;
}

// A killed postmaster leaves its System V segment behind; the system has few of them.
void PrivatePostgres::ForgetSharedMemory() {
    std::istringstream lines(ReadFile(data_ + "/postmaster.pid"));
    std::string line;
    // Leaves the seventh line in line: the segment's key and id, so "5432001 12" gives id 12.
    for (int number = 1; number <= 7 && std::getline(lines, line); ++number) {
    }
    long key = 0;
    int id = -1;
    // Without the file the line is empty, the parse fails and there is nothing to remove.
    if (!(std::istringstream(line) >> key >> id) || id < 0) {
        return;
    }
    // Orphaned backends may still be attached for a moment.
    const auto deadline = Clock::now() + READY_LIMIT;
    shmid_ds segment{};
    // Ends when the segment has gone, nobody is attached or the time is up. Removal is asked for
    // in any case; the system destroys a segment still in use after its last detach.
    while (::shmctl(id, IPC_STAT, &segment) == 0 && segment.shm_nattch > 0 &&
           Clock::now() < deadline) {
        std::this_thread::sleep_for(POLL_PAUSE);
    }
    ::shmctl(id, IPC_RMID, nullptr);
}

} // namespace fwsite_test
