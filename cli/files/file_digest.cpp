#include "cli/files/file_digest.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <nettle/sha2.h>
#include <unistd.h>

namespace fwcli {

std::optional<std::string> FileSha256(int descriptor, std::uint64_t size) {
    sha256_ctx context{};
    sha256_init(&context);
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::uint64_t done = 0;
    while (done < size) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), size - done));
        const ssize_t got = ::pread(descriptor, chunk.data(), want, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Cut short meanwhile, or unreadable: no digest rather than one of other bytes.
        if (got <= 0) {
            return std::nullopt;
        }
        sha256_update(&context, static_cast<std::size_t>(got), chunk.data());
        done += static_cast<std::uint64_t>(got);
    }
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&context, digest.size(), digest.data());
    std::string hex;
    for (const std::uint8_t byte : digest) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

} // namespace fwcli
