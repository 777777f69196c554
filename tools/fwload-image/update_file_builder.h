// Builds headed update files: the 1024-byte header with the magic, type, address and
// length, followed by the body. Used by fwload-image, the demo's samples and the tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace fwimage {

struct HeaderFields {
    std::uint8_t type = 0;
    std::uint32_t address = 0;
    std::uint32_t length = 0;
};

std::vector<std::uint8_t> BuildUpdateFile(const HeaderFields& fields,
                                          const std::vector<std::uint8_t>& body);

// A body of `size` bytes whose content depends on the position and the seed, so that
// a byte sent to the wrong place or twice shows up in a comparison.
std::vector<std::uint8_t> PatternBody(std::size_t size, std::uint8_t seed);

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes);

} // namespace fwimage
