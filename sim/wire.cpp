#include "wire.h"

#include <array>
#include <cerrno>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace fwsim {
namespace {

// A host that does not read for this long has gone; its answer is dropped rather
// than holding up the device.
constexpr int kWriteStallLimitMs = 2000;

} // namespace

Wire::Wire(int masterFd, const StopSignal& stop, TrafficLog& log)
    : masterFd_(masterFd), stop_(stop), log_(log) {}

std::vector<std::uint8_t> Wire::receiveAvailable() {
    std::vector<std::uint8_t> bytes;
    std::array<std::uint8_t, 4096> chunk{};
    for (;;) {
        const auto count = ::read(masterFd_, chunk.data(), chunk.size());
        if (count > 0) {
            bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + count);
            continue;
        }
        if (count < 0 && errno == EINTR) {
            continue;
        }
        break; // EAGAIN: all read; EIO: no slave open (cannot last, we hold one)
    }
    if (!bytes.empty()) {
        log_.received(bytes);
    }
    return bytes;
}

void Wire::send(std::span<const std::uint8_t> bytes) {
    // Logged first: whoever has received the bytes finds their line in the log.
    log_.sent(bytes);
    while (!bytes.empty()) {
        const auto written = ::write(masterFd_, bytes.data(), bytes.size());
        if (written > 0) {
            bytes = bytes.subspan(std::size_t(written));
            continue;
        }
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno != EAGAIN) {
            break;
        }
        std::array<pollfd, 2> waits{pollfd{masterFd_, POLLOUT, 0}, pollfd{stop_.fd(), POLLIN, 0}};
        if (::poll(waits.data(), waits.size(), kWriteStallLimitMs) <= 0 ||
            (waits[1].revents & POLLIN) != 0) {
            break;
        }
    }
    if (!bytes.empty()) {
        log_.event("write stalled, dropped " + std::to_string(bytes.size()) + " bytes");
    }
}

void Wire::pause(std::chrono::milliseconds duration) {
    const auto until = std::chrono::steady_clock::now() + duration;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return;
        }
        pollfd stop{stop_.fd(), POLLIN, 0};
        const int ready = ::poll(&stop, 1, int(left.count()));
        if (ready > 0) {
            return;
        }
    }
}

} // namespace fwsim
