/*
 * Starts a program with a chosen environment, signal state and kind of standard output, and
 * gathers what it writes until it ends. The constructor spawns the child and keeps the reading
 * ends; waitForOutput and finish both read through collect, which appends to the one result_. That
 * text grows over the object's life, so finish also returns what was gathered before it. A pid_ or
 * descriptor of -1 means there is nothing to signal or read, and after a failed start finish
 * returns at once with status -1.
 */
#include "command_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace clitest {
namespace {

using Clock = std::chrono::steady_clock;

// A name in `extra` replaces the inherited entry, which is left out so that the two do not both
// reach the child. "PATH=/bin" is cut at index 4 and looked up as "PATH". An empty value does not
// unset a name: it is passed on as "NAME=".
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        if (!extra.contains(text.substr(0, text.find('=')))) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers lead into the strings of `words`, which must stay alive and unchanged until the
// spawn. The null at the end is how the argument and environment arrays show their length.
std::vector<char*> Pointers(std::vector<std::string>& words) {
    std::vector<char*> pointers;
    for (auto& word : words) {
        pointers.push_back(word.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// A pseudo-terminal for standard output: the master for us, the slave's path for it.
int OpenTerminal(std::string& slavePath) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        return -1;
    }
    slavePath = ::ptsname(master);
    return master;
}

} // namespace

CommandProcess::CommandProcess(const std::vector<std::string>& args,
                               const std::map<std::string, std::string>& environment,
                               bool outputOnTerminal, const std::vector<int>& ignoredSignals,
                               const std::string& program) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    std::string slavePath;
    // Both ends close on exec; the copy that dup2 makes in the child does not have that flag, so
    // the child keeps only its standard output and error.
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (outputOnTerminal) {
        out_ = OpenTerminal(slavePath);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, slavePath.c_str(),
                                         O_RDWR | O_NOCTTY, 0);
    } else if (::pipe2(outPipe, O_CLOEXEC) == 0) {
        out_ = outPipe[0];
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    const std::string path = program.empty() ? std::string(FWLOAD_PATH) : program;
    std::vector<std::string> words{path};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> env = EnvironmentWith(environment);
    auto argv = Pointers(words);
    auto envp = Pointers(env);
    // As from a shell: the signals a pipeline or a terminal sends take their default action
    // unless fwload itself says otherwise, whatever this test process does with them.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int number : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&defaults, number);
    }
    // posix_spawn can only reset a signal to its default; an ignored one is inherited, so
    // this process ignores it for the moment of the spawn.
    std::map<int, struct sigaction> kept;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    for (const int number : ignoredSignals) {
        // Taken out of the set, or the spawn would put it back to its default. With {SIGHUP} the
        // child starts with SIGHUP ignored and SIGPIPE, SIGINT and SIGTERM at their defaults.
        sigdelset(&defaults, number);
        ::sigaction(number, &ignore, &kept[number]);
    }
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    if (::posix_spawn(&pid_, path.c_str(), &actions, &attributes, argv.data(), envp.data()) != 0) {
        // The other methods act only on pid_ > 0: kill with -1 would signal every process this one
        // may reach.
        pid_ = -1;
    }
    for (const auto& [number, action] : kept) {
        ::sigaction(number, &action, nullptr);
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of the writing ends. If this process kept one open, reading
    // would never reach the end of the pipe.
    if (outPipe[1] >= 0) {
        ::close(outPipe[1]);
    }
    ::close(errPipe[1]);
    err_ = errPipe[0];
}

CommandProcess::~CommandProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

bool CommandProcess::collect(int timeoutMs) {
    // poll passes over a negative descriptor and leaves its revents 0, so an output that has
    // already ended needs no case of its own.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0) {
        return false;
    }
    // A timeout or an interrupted poll does not mean the outputs have ended, so the caller may go
    // on.
    if (::poll(fds, 2, timeoutMs) <= 0) {
        return true;
    }
    std::string* sinks[2] = {&result_.out, &result_.err};
    int* owners[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP is reported without being asked for, so a closed output is read as well and its
        // end is noticed.
        if (fds[i].revents == 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t count = ::read(fds[i].fd, chunk, sizeof chunk);
        if (count > 0) {
            sinks[i]->append(chunk, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            // End of a pipe, or EIO from a terminal whose last user has gone.
            ::close(*owners[i]);
            *owners[i] = -1;
        }
    }
    return true;
}

// The condition gets all standard output since the start, so it may hold on entry, and then
// nothing is read.
bool CommandProcess::waitForOutput(const std::function<bool(const std::string&)>& condition,
                                   std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    while (!condition(result_.out) && Clock::now() < until) {
        if (!collect(50)) {
            break;
        }
        // A terminal does not end when the process does: stop once it has gone.
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0 && !collect(0)) {
            break;
        }
    }
    return condition(result_.out);
}

void CommandProcess::signal(int number) const {
    if (pid_ > 0) {
        ::kill(pid_, number);
    }
}

void CommandProcess::closeOutput(bool standardErrorToo) {
    for (int* fd : {&out_, standardErrorToo ? &err_ : nullptr}) {
        if (fd != nullptr && *fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

CommandResult CommandProcess::finish(std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    int status = 0;
    pid_t ended = 0;
    // Reading goes on while waiting, because a child that fills a pipe blocks in its write and
    // would never end.
    while (pid_ > 0 && Clock::now() < until) {
        collect(50);
        ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            break;
        }
    }
    if (ended != pid_) {
        return result_; // the destructor kills it
    }
    // Already reaped: its number may be given to another process, which the destructor must not
    // kill.
    pid_ = -1;
    // What it wrote before it ended: both outputs end (EOF, or EIO on a terminal).
    const auto drainUntil = Clock::now() + std::chrono::seconds(5);
    // The time limit is for a process the child left behind, which can hold an output open after
    // the child has ended.
    while (collect(200) && Clock::now() < drainUntil) {
    }
    result_.exitedNormally = WIFEXITED(status);
    // Exit code 3 gives true and 3; death by SIGKILL gives false and 9.
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return result_;
}

CommandResult RunCommand(const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& environment,
                         std::chrono::seconds limit, const std::string& program) {
    CommandProcess process(args, environment, false, {}, program);
    return process.finish(limit);
}

} // namespace clitest
