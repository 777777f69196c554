/*
 * Runs a weston compositor without a screen in a runtime folder of its own, for tests that need a
 * Wayland display. The constructor makes the folder, then start() forks weston and polls its
 * socket until a connection succeeds. Failures are left as text in failure_ and not thrown. pid_
 * is positive only while there is a child to wait for, and stop() and reap() rely on that. The
 * destructor stops weston before it removes the folder, which also holds the log that Log() reads.
 */
#include "headless_weston.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "sim_fixture.h"

// Declared outside the namespaces, because inside them it would name a different variable from the
// C library's.
extern char** environ;

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A loaded machine may take long to start a compositor; a working one takes a fraction of
// a second.
constexpr auto kStartLimit = std::chrono::seconds(60);
// How long weston may take to end after SIGTERM before stop() sends SIGKILL.
constexpr auto kStopLimit = std::chrono::seconds(10);

// The program's full path, looked up in PATH as a shell would.
std::string findInPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    // Folders to search when PATH is not set at all.
    std::string folders = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The comparison includes the end of the string so that an empty last entry counts: "/a:"
    // gives "/a" and then an empty folder, which stands for the current one.
    while (start <= folders.size()) {
        // Without a further colon find returns npos, and min turns that into the end of the
        // string.
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return {};
}

// The compositor's environment: this process's, with its own runtime folder and nothing
// that would make it a client of another display.
std::vector<std::string> compositorEnvironment(const fs::path& runtimeDir) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        // The equals sign belongs to each prefix, so a variable whose name merely begins the same
        // way is kept.
        if (!text.starts_with("XDG_RUNTIME_DIR=") && !text.starts_with("WAYLAND_DISPLAY=") &&
            !text.starts_with("WAYLAND_SOCKET=") && !text.starts_with("DISPLAY=")) {
            entries.emplace_back(text);
        }
    }
    // The inherited entry was dropped above, so the new one is the sole XDG_RUNTIME_DIR.
    entries.push_back("XDG_RUNTIME_DIR=" + runtimeDir.string());
    return entries;
}

// Builds the null-terminated array execve expects. The pointers lead into the strings of words,
// which must outlive the result and stay unchanged.
std::vector<char*> pointersTo(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string describeStatus(int status) {
    if (WIFEXITED(status)) {
        return "exited with status " + std::to_string(WEXITSTATUS(status));
    }
    // waitpid is called without WUNTRACED, so a child that did not exit was ended by a signal.
    return std::string("was killed by signal ") + ::strsignal(WTERMSIG(status));
}

} // namespace

HeadlessWeston::HeadlessWeston() {
    // A runtime folder is its user's alone: mkdtemp makes it with mode 0700, whatever the
    // umask.
    std::string pattern = (fs::temp_directory_path() / "fwload-weston.XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so pattern holds the real path
    // afterwards. On failure runtimeDir_ stays empty and the destructor removes nothing.
    if (::mkdtemp(pattern.data()) == nullptr) {
        failure_ = std::string("cannot make a runtime folder: ") + std::strerror(errno);
        return;
    }
    runtimeDir_ = pattern;
    start();
}

HeadlessWeston::~HeadlessWeston() {
    stop();
    if (!runtimeDir_.empty() && !keepFolder_) {
        // With an error code remove_all reports a failed removal instead of throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(runtimeDir_, ignored);
    }
}

void HeadlessWeston::start() {
    const std::string weston = findInPath("weston");
    if (weston.empty()) {
        failure_ = "weston is not installed (Debian's package weston; scripts/setup.sh "
                   "installs it)";
        return;
    }
    std::vector<std::string> args{
        weston,
        "--backend=headless-backend.so",
        "--socket=" + socketName_,
        // Neither the user's weston.ini nor a screen lock after the default idle time.
        "--no-config",
        "--idle-time=0",
        "--width=1024",
        "--height=768",
        "--log=" + LogPath().string(),
        // Every request and event of every client, for the test to read.
        "--logger-scopes=log,proto",
    };
    // Arguments and environment are complete before the fork, so the child has nothing left to
    // allocate. args and env must live until execve, since argv and envp point into them.
    std::vector<std::string> env = compositorEnvironment(runtimeDir_);
    std::vector<char*> argv = pointersTo(args);
    std::vector<char*> envp = pointersTo(env);
    const std::string outputPath = (runtimeDir_ / "weston.out").string();
    // The descriptor itself closes on exec; the copies dup2 makes for standard output and error
    // stay open in weston.
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
        // A test process that dies (a crash, an abort) takes its compositor along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died before prctl took effect, and then no death signal would come.
        // A changed parent id shows that.
        if (::getppid() != parent) {
            ::_exit(127);
        }
        if (output >= 0) {
            ::dup2(output, STDOUT_FILENO);
            ::dup2(output, STDERR_FILENO);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    if (output >= 0) {
        ::close(output);
    }
    if (pid_ < 0) {
        failure_ = std::string("cannot start weston: ") + std::strerror(errno);
        return;
    }

    const auto limit = Clock::now() + kStartLimit;
    while (!acceptsConnections()) {
        int status = 0;
        // A weston that ends early is reported at once with its output, without waiting out the
        // start limit.
        if (reap(status)) {
            failure_ = "weston " + describeStatus(status) + " before its socket took " +
                       "connections (is its headless backend there?); its output:\n" +
                       simtest::readFile(outputPath) + "\nits log:\n" + Log();
            return;
        }
        // Weston may still be running here; pid_ stays set, so the destructor stops it.
        if (Clock::now() > limit) {
            failure_ = "weston's socket took no connection within " +
                       std::to_string(kStartLimit.count()) + " s; its log:\n" + Log();
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// Really connects, because a socket file can exist before anyone listens on it.
bool HeadlessWeston::acceptsConnections() const {
    const std::string path = (runtimeDir_ / socketName_).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Refuses a path that leaves no room for the terminating zero, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Collects the child without blocking: WNOHANG makes waitpid return 0 while it still runs.
// Afterwards pid_ becomes -1, so a later stop() cannot signal a process that was given the same
// id.
bool HeadlessWeston::reap(int& status) {
    if (pid_ <= 0) {
        return false;
    }
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
    }
    return false;
}

void HeadlessWeston::stop() {
    // This guard matters: kill with 0 would signal the whole process group, and with -1 every
    // process it may reach.
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    const auto limit = Clock::now() + kStopLimit;
    int status = 0;
    while (!reap(status)) {
        if (Clock::now() > limit) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            // The wait after SIGKILL has collected the child, so its id must not be used again.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string HeadlessWeston::Log() const {
    return simtest::readFile(LogPath());
}

} // namespace e2e
