#include "cli/file_digest.h"

#include <array>
#include <cstdio>
#include <memory>
#include <nettle/sha2.h>

namespace fwcli {

std::optional<std::string> FileSha256(const std::string& path) {
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> file(std::fopen(path.c_str(), "rb"),
                                                                  std::fclose);
    if (file == nullptr) {
        return std::nullopt;
    }
    sha256_ctx context{};
    sha256_init(&context);
    std::array<std::uint8_t, 64 * 1024> chunk{};
    while (const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), file.get())) {
        sha256_update(&context, got, chunk.data());
    }
    if (std::ferror(file.get()) != 0) {
        return std::nullopt;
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
