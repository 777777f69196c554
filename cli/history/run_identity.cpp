/*
 * Makes the two texts that identify a run: a fresh UUID and the name of the user. NewRunUuid fills
 * 16 bytes from the kernel, or from a seeded generator when that fails, then sets the version and
 * variant bits and writes the bytes as hex. LoginName is independent of it and asks the user
 * database.
 */
#include "cli/history/run_identity.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <pwd.h>
#include <random>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace fwcli {
namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

// On false the array may be partly filled; the caller then has FromTheMoment overwrite all 16
// bytes.
bool FromKernel(UuidBytes& bytes) {
    std::size_t got = 0;
    while (got < bytes.size()) {
        // The call may give fewer bytes than asked for. After 10 of 16 the next round asks for 6,
        // at offset 10.
        const ssize_t read = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            return false;
        }
        got += static_cast<std::size_t>(read);
    }
    return true;
}

// Where the kernel gives no random bytes (a sandbox that forbids the call), a record is
// better named by bytes drawn from the time, the process and a count than not at all.
void FromTheMoment(UuidBytes& bytes) {
    // Shared by all threads of the process and raised on each call, so two calls within one clock
    // tick still get different seeds.
    static std::atomic<std::uint64_t> count{0};
    const auto now = std::chrono::high_resolution_clock::now().time_since_epoch().count();
    const auto wall = std::chrono::system_clock::now().time_since_epoch().count();
    const std::uint64_t parts[] = {static_cast<std::uint64_t>(now),
                                   static_cast<std::uint64_t>(wall),
                                   static_cast<std::uint64_t>(::getpid()), ++count};
    std::vector<std::uint32_t> words;
    for (const std::uint64_t part : parts) {
        // A seed_seq keeps only 32 bits of each element, so each 64-bit part goes in as two
        // halves.
        words.push_back(static_cast<std::uint32_t>(part));
        words.push_back(static_cast<std::uint32_t>(part >> 32));
    }
    std::seed_seq seed(words.begin(), words.end());
    std::mt19937_64 generator(seed);
    for (std::size_t i = 0; i < bytes.size(); i += 8) {
        const std::uint64_t value = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            bytes[i + j] = static_cast<std::uint8_t>(value >> (8 * j));
        }
    }
}

} // namespace

std::string NewRunUuid() {
    UuidBytes bytes{};
    if (!FromKernel(bytes)) {
        FromTheMoment(bytes);
    }
    // The top four bits become 4 and the rest stay random: 0xab turns into 0x4b. Below, 0xff turns
    // into 0xbf, so that byte's first digit is 8, 9, a or b.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // the RFC's variant
    std::string uuid;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            uuid += '-';
        }
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(bytes[i]));
        uuid += hex;
    }
    return uuid;
}

std::string LoginName() {
    // getpwuid returns storage that a later lookup may overwrite, so the name is copied out at
    // once. Two threads must not do this at the same time.
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr && user->pw_name != nullptr ? user->pw_name : "";
}

} // namespace fwcli
