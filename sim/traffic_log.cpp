#include "traffic_log.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace fwsim {

TrafficLog::TrafficLog(const std::string& path) {
    if (path.empty()) {
        return;
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "open " + path);
    }
}

TrafficLog::TrafficLog(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}

TrafficLog::~TrafficLog() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TrafficLog::received(std::span<const std::uint8_t> bytes) {
    bytesLine("RX", bytes);
}

void TrafficLog::sent(std::span<const std::uint8_t> bytes) {
    bytesLine("TX", bytes);
}

void TrafficLog::event(std::string_view text) {
    if (!enabled()) {
        return;
    }
    writeLine("EV " + std::string(text));
}

void TrafficLog::bytesLine(std::string_view tag, std::span<const std::uint8_t> bytes) {
    if (!enabled()) {
        return;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string line(tag);
    line.reserve(tag.size() + 3 * bytes.size());
    for (const auto byte : bytes) {
        line += ' ';
        line += digits[byte >> 4];
        line += digits[byte & 0x0F];
    }
    writeLine(std::move(line));
}

void TrafficLog::writeLine(std::string line) {
    if (sink_) {
        sink_(line);
        return;
    }
    if (fd_ < 0) {
        return;
    }
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const auto written = ::write(fd_, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // the log is a help, not a duty
        }
        rest.remove_prefix(std::size_t(written));
    }
}

} // namespace fwsim
