// A system bus that takes the connection and never says a word: for showing that a bus
// which does not answer holds nothing up.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

class SilentBus {
public:
    // Listens on a socket at `path`.
    explicit SilentBus(const std::filesystem::path& path);
    ~SilentBus();
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    // For DBUS_SYSTEM_BUS_ADDRESS.
    std::string address() const { return "unix:path=" + path_.string(); }
    // How many connections it has taken.
    std::size_t connections();

private:
    std::filesystem::path path_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<int> clients_;
    std::thread acceptor_;
};

} // namespace clitest
