#include "sim_process.h"

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(10);

// Spawns the simulator with its stdout (and stderr, if asked) on a pipe.
pid_t spawnSim(const std::vector<std::string>& args, bool withStderr, int& outputFd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (withStderr) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    }
    std::vector<std::string> words{FWLOAD_SIM_PATH};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, FWLOAD_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    outputFd = fds[0];
    return pid;
}

// Reads from fd until EOF or the limit; true on EOF.
bool readToEnd(int fd, std::string& text, Clock::time_point until) {
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        pollfd entry{fd, POLLIN, 0};
        if (::poll(&entry, 1, int(left.count())) <= 0) {
            continue;
        }
        char chunk[512];
        const auto count = ::read(fd, chunk, sizeof chunk);
        if (count <= 0) {
            return true;
        }
        text.append(chunk, std::size_t(count));
    }
}

int decodeStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

SimProcess::SimProcess(const std::vector<std::string>& args) {
    pid_ = spawnSim(args, false, stdout_);
    if (pid_ < 0) {
        ADD_FAILURE() << "cannot start " << FWLOAD_SIM_PATH;
        return;
    }
    std::string line;
    const auto until = Clock::now() + kStartLimit;
    while (line.find('\n') == std::string::npos && Clock::now() < until) {
        pollfd entry{stdout_, POLLIN, 0};
        if (::poll(&entry, 1, 100) <= 0) {
            continue;
        }
        char byte = 0;
        if (::read(stdout_, &byte, 1) != 1) {
            break;
        }
        line += byte;
    }
    constexpr std::string_view prefix = "READY ";
    if (!line.starts_with(prefix) || !line.ends_with('\n')) {
        ADD_FAILURE() << "no READY line from the simulator, got '" << line << "'";
        return;
    }
    slavePath_ = line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

SimProcess::~SimProcess() {
    if (pid_ > 0 && !exitStatus_) {
        signal(SIGTERM);
        if (!waitForExit(std::chrono::seconds(10))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    if (stdout_ >= 0) {
        ::close(stdout_);
    }
}

void SimProcess::signal(int number) const {
    ::kill(pid_, number);
}

std::optional<int> SimProcess::waitForExit(std::chrono::seconds limit) {
    if (!exitStatus_ && pid_ > 0) {
        // The pipe reaches its end when the process does.
        std::string rest;
        if (readToEnd(stdout_, rest, Clock::now() + limit)) {
            int status = 0;
            ::waitpid(pid_, &status, 0);
            exitStatus_ = decodeStatus(status);
        }
    }
    return exitStatus_;
}

RunResult runSim(const std::vector<std::string>& args) {
    RunResult result;
    int output = -1;
    const pid_t pid = spawnSim(args, true, output);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << FWLOAD_SIM_PATH;
        return result;
    }
    if (!readToEnd(output, result.output, Clock::now() + kStartLimit)) {
        ::kill(pid, SIGKILL);
    }
    ::close(output);
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitStatus = decodeStatus(status);
    return result;
}

} // namespace simtest
