/*
 * Plays a connected device over a pseudo-terminal and counts this process's open descriptors and
 * threads. The constructor opens the terminal pair, adds the slave's path to the port map file and
 * starts a thread that runs Serve. That thread answers each request read from the master with the
 * scripted blocks, until the destructor writes to the stop pipe.
 */
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "updater_harness.h"

namespace e2e {

namespace {

// A folder that cannot be opened counts as 0. For /proc/self/fd the count includes the descriptor
// opendir itself holds, the same one extra in every call, so differences between two counts stay
// true.
int CountEntries(const char* folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder)) {
        while (dirent* entry = ::readdir(dir)) {
            count += entry->d_name[0] != '.';
        }
        ::closedir(dir);
    }
    return count;
}

} // namespace

int OpenDescriptorCount() {
    return CountEntries("/proc/self/fd");
}

int ThreadCount() {
    return CountEntries("/proc/self/task");
}

ScriptedDevice::ScriptedDevice(const std::filesystem::path& mapPath,
                               std::vector<std::string> blocks)
    : blocks_(std::move(blocks)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    const std::string slavePath = ::ptsname(master_);
    // Held open for the device's life, as a plugged-in device keeps its port.
    slave_ = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // Raw mode stops the terminal from echoing bytes back and from translating the carriage return
    // that ends a request.
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    EXPECT_EQ(::pipe2(stopPipe_, O_CLOEXEC), 0);
    std::ofstream(mapPath, std::ios::app) << "\\Device\\USBSER000=" << slavePath << "\n";
    // Started last, because Serve uses the master and the stop pipe at once.
    thread_ = std::thread([this] { Serve(); });
}

ScriptedDevice::~ScriptedDevice() {
    (void)::write(stopPipe_[1], "x", 1);
    // Joined before the closes, so Serve never polls a closed descriptor.
    thread_.join();
    for (int fd : {master_, slave_, stopPipe_[0], stopPipe_[1]}) {
        ::close(fd);
    }
}

void ScriptedDevice::Serve() {
    std::string pending;
    for (;;) {
        pollfd waits[2] = {{master_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 && errno != EINTR) {
            return;
        }
        // The stop byte is never read, so the pipe stays readable for whichever poll comes next.
        if (waits[1].revents != 0) {
            return;
        }
        if ((waits[0].revents & POLLIN) == 0) {
            continue;
        }
        char bytes[256];
        const ssize_t n = ::read(master_, bytes, sizeof bytes);
        if (n <= 0) {
            continue;
        }
        pending.append(bytes, static_cast<size_t>(n));
        // The explicit length of 3 keeps the zero byte in the search text. A request split over
        // two reads stays in pending until its last byte arrives.
        for (std::size_t at; (at = pending.find(std::string("i\0\r", 3))) != std::string::npos;) {
            pending.erase(0, at + 3);
            ++requests_;
            for (std::size_t i = 0; i < blocks_.size(); ++i) {
                if (i > 0) {
                    // Far enough apart to arrive as separate deliveries.
                    pollfd stop{stopPipe_[0], POLLIN, 0};
                    if (::poll(&stop, 1, 300) > 0) {
                        return;
                    }
                }
                (void)::write(master_, blocks_[i].data(), blocks_[i].size());
            }
        }
    }
}

} // namespace e2e
