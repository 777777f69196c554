#include "login1_bus.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace login1test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One limit for the whole first line, not for each byte of it.
constexpr auto START_LIMIT = std::chrono::seconds(20);

// Starts the program with its standard output on a pipe and its standard error appended to
// errorLog, and returns its first line (without the line feed), or nothing when it ends or
// says nothing within the limit.
std::optional<std::string> SpawnForLine(const std::vector<std::string>& words,
                                        const fs::path& errorLog, pid_t& pid) {
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on standard
    // output lacks the flag and survives.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // What it says on standard error is kept in the test's folder.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorLog.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<std::string> copy = words;
    std::vector<char*> argv;
    // By reference, since argv keeps pointers into these strings; copy must stay unchanged until
    // the spawn is done.
    for (std::string& word : copy) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // The child's pid is not reliable after a failure. With -1 the reading loop is skipped and
    // Stop does nothing.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    // Once the parent's writing end is closed too, a child that exits brings end of file, and the
    // wait ends early instead of using up the limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string line;
    const auto until = Clock::now() + START_LIMIT;
    while (pid > 0 && !line.ends_with('\n') && Clock::now() < until) {
        pollfd ready{out[0], POLLIN, 0};
        // Waiting at most 100 ms at a time lets the loop look at the deadline even when the child
        // stays silent.
        if (::poll(&ready, 1, 100) <= 0) {
            continue;
        }
        char byte = 0;
        if (::read(out[0], &byte, 1) != 1) {
            break;
        }
        line += byte;
    }
    ::close(out[0]);
    // A line cut off before its line feed counts as no answer. pid stays set if the child was
    // started, so the caller has to stop it.
    if (!line.ends_with('\n')) {
        return std::nullopt;
    }
    line.pop_back();
    return line;
}

void Stop(pid_t& pid) {
    // This guard matters: kill with 0 would signal the test's own process group, and with -1 every
    // process it may signal.
    if (pid <= 0) {
        return;
    }
    ::kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(10);
    int status = 0;
    // Zero means still running. Waiting also reaps the child, so no zombie is left; after 10
    // seconds SIGKILL ends it.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > until) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes a second Stop harmless and keeps a reused pid from being signalled.
    pid = -1;
}

} // namespace

Login1Bus::Login1Bus(const fs::path& folder) : folder_(folder) {
    fs::create_directories(folder_);
    const fs::path config = folder_ / "bus.conf";
    {
        // Everyone may own any name and call anyone: a bus for one test.
        std::ofstream file(config);
        file << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                "1.0//EN\"\n"
                " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                "<busconfig>\n"
                "  <listen>unix:path="
             << (folder_ / "system_bus_socket").string()
             << "</listen>\n"
                "  <auth>EXTERNAL</auth>\n"
                "  <policy context=\"default\">\n"
                "    <allow user=\"*\"/>\n"
                "    <allow own=\"*\"/>\n"
                "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                "    <allow eavesdrop=\"true\"/>\n"
                "  </policy>\n"
                "</busconfig>\n";
    }
    // The block above has closed the file, so the daemon reads it whole. With --nofork the daemon
    // remains the direct child whose pid Stop needs, and --print-address=1 writes to descriptor 1,
    // the pipe.
    const auto address =
        SpawnForLine({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile",
                      "--nosyslog", "--print-address=1"},
                     folder_ / "dbus-daemon.log", daemon_);
    if (!address) {
        ADD_FAILURE() << "dbus-daemon did not start (scripts/setup.sh installs it)";
        Stop(daemon_);
        return;
    }
    address_ = *address;
}

Login1Bus::~Login1Bus() {
    StopLogin1();
    Stop(daemon_);
}

void Login1Bus::StartLogin1(const fs::path& deviceLog, std::vector<std::string> knobs) {
    StopLogin1();
    std::vector<std::string> words{
        FWLOAD_LOGIN1_STANDIN_PATH,           "--address",    address_,          "--record",
        (folder_ / "login1.record").string(), "--device-log", deviceLog.string()};
    words.insert(words.end(), knobs.begin(), knobs.end());
    const auto ready = SpawnForLine(words, folder_ / "login1.log", login1_);
    // An empty optional also differs from "READY", so this covers silence, an early exit and a
    // wrong line alike.
    if (ready != "READY") {
        std::ifstream said(folder_ / "login1.log");
        std::ostringstream text;
        text << said.rdbuf();
        ADD_FAILURE() << "the login1 stand-in did not start: " << text.str();
        Stop(login1_);
    }
}

void Login1Bus::StopLogin1() {
    Stop(login1_);
}

std::vector<InhibitorEvent> Login1Bus::Events() const {
    std::vector<InhibitorEvent> events;
    std::ifstream record(folder_ / "login1.record");
    std::string line;
    while (std::getline(record, line)) {
        InhibitorEvent event;
        std::istringstream fields(line);
        std::string starts;
        std::string packets;
        fields >> event.what >> event.number >> starts >> packets;
        // For "starts=2" the '=' is at index 6, so the number is read from index 7.
        event.starts = std::stoi(starts.substr(starts.find('=') + 1));
        event.packets = std::stoi(packets.substr(packets.find('=') + 1));
        if (const auto at = line.find(" args="); at != std::string::npos) {
            // Skips the six characters of " args=" and takes the rest of the line, spaces
            // included, which >> would have split.
            event.arguments = line.substr(at + 6);
        }
        events.push_back(event);
    }
    return events;
}

// Returns the first match in the record's order, or nothing if there is none so far.
std::optional<InhibitorEvent> Login1Bus::Find(const std::string& what, int number) const {
    for (const InhibitorEvent& event : Events()) {
        if (event.what == what && event.number == number) {
            return event;
        }
    }
    return std::nullopt;
}

std::string Login1Bus::RecordText() const {
    std::ifstream record(folder_ / "login1.record");
    std::ostringstream text;
    text << record.rdbuf();
    return "login1 record:\n" + text.str();
}

} // namespace login1test
