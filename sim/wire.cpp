#include "wire.h"

#include <array>
#include <cerrno>
#include <ctime>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>

namespace fwsim {
namespace {

// A host that does not read for this long has gone; its answer is dropped rather
// than holding up the device.
constexpr int kWriteStallLimitMs = 2000;

constexpr long kFrameNs = 1'000'000;

void sleepToNextFrame() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    timespec next{now.tv_sec, (now.tv_nsec / kFrameNs + 1) * kFrameNs};
    if (next.tv_nsec >= 1'000'000'000) {
        next = {now.tv_sec + 1, 0};
    }
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) == EINTR) {
    }
}

} // namespace

void PtyWire::holdToFrames() {
    // The kernel's default timer slack (50 us) would blur the boundaries.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    holdToFrames_ = true;
}

PtyWire::PtyWire(int masterFd, const StopSignal& stop, TrafficLog& log)
    : masterFd_(masterFd), stop_(stop), log_(log) {}

std::vector<std::uint8_t> PtyWire::receiveAvailable() {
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

void PtyWire::send(std::span<const std::uint8_t> bytes) {
    if (holdToFrames_) {
        sleepToNextFrame();
    }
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

bool PtyWire::stopRequested() const {
    return stop_.raised();
}

void PtyWire::pause(std::chrono::milliseconds duration) {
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
