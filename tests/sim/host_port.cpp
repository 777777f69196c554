#include "host_port.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace simtest {
namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point until) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

} // namespace

std::string commandBytes(char letter) {
    return {letter, '\x00', '\x0d'};
}

HostPort::HostPort(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    termios attributes{};
    tcgetattr(fd_, &attributes);
    cfmakeraw(&attributes);
    tcsetattr(fd_, TCSANOW, &attributes);
}

HostPort::~HostPort() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void HostPort::send(std::string_view bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd_, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        bytes.remove_prefix(std::size_t(written));
    }
}

void HostPort::command(char letter) {
    send(commandBytes(letter));
}

std::string HostPort::read(std::size_t count, std::chrono::milliseconds limit) {
    std::string bytes;
    const auto until = Clock::now() + limit;
    while (bytes.size() < count) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, millisecondsLeft(until)) <= 0) {
            break;
        }
        char chunk[512];
        const auto got = ::read(fd_, chunk, std::min(sizeof chunk, count - bytes.size()));
        if (got <= 0) {
            break;
        }
        bytes.append(chunk, std::size_t(got));
    }
    return bytes;
}

std::string HostPort::readLine(std::chrono::milliseconds limit) {
    std::string line;
    const auto until = Clock::now() + limit;
    while (!line.ends_with("\r\n")) {
        const auto byte = read(1, std::chrono::milliseconds(millisecondsLeft(until)));
        if (byte.empty()) {
            break;
        }
        line += byte;
    }
    return line;
}

bool HostPort::waitForHangUp(std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    for (;;) {
        pollfd entry{fd_, POLLIN, 0};
        if (::poll(&entry, 1, millisecondsLeft(until)) <= 0) {
            return false;
        }
        if ((entry.revents & (POLLHUP | POLLERR)) != 0) {
            return true;
        }
        char byte = 0;
        if (::read(fd_, &byte, 1) <= 0) {
            return true; // end of file or EIO: nobody on the other end
        }
    }
}

} // namespace simtest
