// The updater's end of the line, in plain POSIX: the simulator's pty slave opened raw.
// Bytes are held in std::string, which keeps NULs and compares easily.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace simtest {

constexpr auto kReplyLimit = std::chrono::seconds(10);

class HostPort {
public:
    explicit HostPort(const std::string& path);
    ~HostPort();
    HostPort(const HostPort&) = delete;
    HostPort& operator=(const HostPort&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    void send(std::string_view bytes);
    // letter, 0x00, 0x0D
    void command(char letter);

    // Exactly count bytes, or fewer when the limit passes first.
    std::string read(std::size_t count, std::chrono::milliseconds limit = kReplyLimit);
    // Up to and including the first "\r\n".
    std::string readLine(std::chrono::milliseconds limit = kReplyLimit);
    // True once the device end of the line has gone.
    bool waitForHangUp(std::chrono::milliseconds limit = kReplyLimit);

private:
    int fd_ = -1;
};

std::string commandBytes(char letter);

} // namespace simtest
