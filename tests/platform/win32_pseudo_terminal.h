// A real pseudo-terminal for tests: the test holds the master and plays the device;
// the code under test opens the slave as its communications port.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unistd.h>

class PseudoTerminal {
public:
    PseudoTerminal() {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        m_slavePath = ::ptsname(m_master);
        ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;
    ~PseudoTerminal() { CloseMaster(); }

    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }
    // The name a program passes to CreateFileW: "\\.\" and the slave's path.
    std::u16string DeviceName() const {
        return u"\\\\.\\" + std::u16string(m_slavePath.begin(), m_slavePath.end());
    }

    // The device goes away: the slave side sees a hang-up.
    void CloseMaster() {
        if (m_master >= 0) {
            ::close(m_master);
            m_master = -1;
        }
    }

    // Hands all bytes to the slave's input, waiting as long as its queue is full.
    void Send(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::write(m_master, bytes.data(), bytes.size());
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                throw std::runtime_error("write to the master failed");
            } else {
                WaitFor(POLLOUT, 10000);
            }
        }
    }

    // Reads until count bytes have come or the limit has passed; returns what came.
    std::string Receive(std::size_t count,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::string received;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (received.size() < count) {
            char buffer[4096];
            const std::size_t wanted = std::min(sizeof buffer, count - received.size());
            const ssize_t got = ::read(m_master, buffer, wanted);
            if (got > 0) {
                received.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
                break;
            }
            WaitFor(POLLIN, static_cast<int>(left.count()));
        }
        return received;
    }

    // Takes whatever the slave has written so far.
    std::string Drain() {
        std::string received;
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(m_master, buffer, sizeof buffer)) > 0) {
            received.append(buffer, static_cast<std::size_t>(got));
        }
        return received;
    }

private:
    void WaitFor(short events, int timeoutMs) {
        pollfd entry{m_master, events, 0};
        ::poll(&entry, 1, timeoutMs);
    }

    int m_master = -1;
    std::string m_slavePath;
};
