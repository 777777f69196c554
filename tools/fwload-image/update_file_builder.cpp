/*
 * Lays out an update file in memory, a zero-filled header with a few fields set and the body
 * behind it, and moves whole files between memory and disk. The header fields are taken as the
 * caller gives them and not compared with the body.
 */
#include "update_file_builder.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fwimage {
namespace {

constexpr std::size_t HEADER_SIZE = 1024;
constexpr char MAGIC[] = "DUZED"; // with its terminating zero: six bytes

void PutLittleEndian32(std::uint8_t* p, std::uint32_t value) {
    // Shifting makes the order independent of the host: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

} // namespace

std::vector<std::uint8_t> BuildUpdateFile(const HeaderFields& fields,
                                          const std::vector<std::uint8_t>& body) {
    std::vector<std::uint8_t> file(HEADER_SIZE + body.size(), 0);
    std::memcpy(file.data(), MAGIC, sizeof(MAGIC));
    file[258] = fields.type;
    // The address takes bytes 259 to 262 and the length 263 to 266, both unaligned, hence written
    // byte by byte.
    PutLittleEndian32(file.data() + 259, fields.address);
    PutLittleEndian32(file.data() + 263, fields.length);
    std::copy(body.begin(), body.end(), file.begin() + HEADER_SIZE);
    return file;
}

std::vector<std::uint8_t> PatternBody(std::size_t size, std::uint8_t seed) {
    std::vector<std::uint8_t> body(size);
    for (std::size_t i = 0; i < size; ++i) {
        // i * 7 alone would repeat every 256 bytes; the second term shifts each such block by 13,
        // so with seed 0 byte 0 is 0 and byte 256 is 13.
        body[i] = static_cast<std::uint8_t>((i * 7 + (i >> 8) * 13 + seed) & 0xFF);
    }
    return body;
}

bool WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // If the open failed, this write does nothing and the stream still tests false below.
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace fwimage
