/*
 * A background thread accepts clients and keeps their sockets open without reading or writing,
 * until the destructor stops it and closes them.
 */
#include "silent_bus.h"

#include <cstring>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace clitest {

SilentBus::SilentBus(const std::filesystem::path& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed last byte is never overwritten, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    acceptor_ = std::thread([this] {
        while (!stop_) {
            pollfd ready{listener_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice stop_ when nobody connects; a blocking accept
            // would hang the destructor's join.
            if (::poll(&ready, 1, 50) == 1) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    std::lock_guard guard(lock_);
                    clients_.push_back(client);
                }
            }
        }
    });
}

SilentBus::~SilentBus() {
    stop_ = true;
    acceptor_.join();
    // The lock is not taken here: the thread that appends has been joined.
    for (const int client : clients_) {
        ::close(client);
    }
    ::close(listener_);
}

std::size_t SilentBus::connections() {
    std::lock_guard guard(lock_);
    return clients_.size();
}

} // namespace clitest
