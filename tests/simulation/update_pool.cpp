#include "update_pool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace fwworld {
namespace {

constexpr std::size_t kHeaderSize = 1024;
constexpr std::uint32_t kWifiAddress = 0x7FC000;
constexpr std::uint32_t kWifiLength = 1024;

void put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + std::size_t(i)] = std::uint8_t(value >> (8 * i));
    }
}

std::uint32_t get32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | bytes[at + std::size_t(i)];
    }
    return value;
}

// A body whose every packet differs, so a packet sent twice or out of place shows.
std::vector<std::uint8_t> body(std::size_t size, std::uint32_t salt) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t x = 2463534242u ^ salt;
    for (auto& byte : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        byte = std::uint8_t(x);
    }
    return bytes;
}

std::vector<std::uint8_t> headed(std::uint8_t type, std::uint32_t address, std::uint32_t length,
                                 std::size_t bodyPresent, const char* magic = "DUZED") {
    std::vector<std::uint8_t> bytes(kHeaderSize, 0x5A);
    for (std::size_t i = 0; i < 6; ++i) {
        bytes[i] = std::uint8_t(magic[i]);
        if (magic[i] == 0) {
            break;
        }
    }
    bytes[258] = type;
    put32(bytes, 259, address);
    put32(bytes, 263, length);
    const auto content = body(bodyPresent, address ^ length);
    bytes.insert(bytes.end(), content.begin(), content.end());
    return bytes;
}

} // namespace

UpdatePool::UpdatePool() {
    std::string pattern = (std::filesystem::temp_directory_path() / "fwload-world-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for the update files");
    }
    folder_ = pattern;

    // Firmware, whole area (address 0) and from an address.
    for (std::uint32_t length : {1u, 255u, 256u, 257u, 1000u, 4096u, 9000u}) {
        add("fw0-" + std::to_string(length) + ".EFM", headed(1, 0, length, length));
    }
    for (std::uint32_t address : {0x100u, 0x1000u, 0x10000u}) {
        add("fw-" + std::to_string(address) + ".EFM", headed(1, address, 3000, 3000));
    }
    // Data images.
    for (std::uint32_t length : {1u, 256u, 300u, 4096u, 5000u, 20000u}) {
        add("data-" + std::to_string(length) + ".VOI", headed(2, 0x200000, length, length));
    }
    // A body longer than announced: the rest is not sent.
    add("data-trailing.DB", headed(2, 0x300000, 700, 2000));
    // WiFi settings of every size, one that happens to start like a headed file.
    for (std::size_t size : {0u, 10u, 1023u, 1024u, 3000u}) {
        add("wifi-" + std::to_string(size) + ".txt", body(size, 77));
    }
    add("wifi-headed.txt", headed(2, 0, 500, 500));
    // Files to refuse.
    add("magic-digit.EFM", headed(1, 0, 300, 300, "DUZED1"));
    add("magic-lower.VOI", headed(2, 0, 300, 300, "duzed"));
    add("short-header.RD", std::vector<std::uint8_t>(500, 0x42));
    add("short-body.DB", headed(2, 0x1000, 5000, 4000));
    add("huge-length.RD", headed(2, 0x1000, 0xFFFFFFF0u, 100));
    add("empty-fw.EFM", headed(1, 0, 0, 0));
    add("empty-data.VOI", headed(2, 0x1000, 0, 0));

    goodFor_.resize(5);
    for (int kind = 0; kind < 5; ++kind) {
        for (std::size_t i = 0; i < files_.size(); ++i) {
            if (expectedFor(kind, files_[i])) {
                goodFor_[std::size_t(kind)].push_back(int(i));
            }
        }
    }
}

UpdatePool::~UpdatePool() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

void UpdatePool::add(const std::string& name, std::vector<std::uint8_t> bytes) {
    const auto path = (folder_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
    files_.push_back({path, std::move(bytes)});
}

bool ExpectedImage::matches(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    const std::size_t inBody =
        offset < body.size() ? std::min<std::size_t>(body.size() - offset, bytes.size()) : 0;
    if (inBody != 0 && std::memcmp(bytes.data(), body.data() + offset, inBody) != 0) {
        return false;
    }
    return std::all_of(bytes.begin() + long(inBody), bytes.end(),
                       [](std::uint8_t byte) { return byte == 0xFF; });
}

int UpdatePool::find(const std::string& name) const {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (std::filesystem::path(files_[i].path).filename() == name) {
            return int(i);
        }
    }
    return -1;
}

std::optional<ExpectedImage> UpdatePool::expectedFor(int kind, const PoolFile& file) {
    const auto& bytes = file.bytes;
    ExpectedImage image;
    if (kind == 4) {
        // A settings file is sent from its first byte; an empty one is surely a mistake.
        if (bytes.empty()) {
            return std::nullopt;
        }
        image.address = kWifiAddress;
        image.length = kWifiLength;
        image.body.assign(bytes.begin(), bytes.begin() + long(std::min(bytes.size(), kHeaderSize)));
        return image;
    }
    if (bytes.size() < kHeaderSize) {
        return std::nullopt;
    }
    const char magic[] = "DUZED";
    for (std::size_t i = 0; i < sizeof magic; ++i) {
        if (bytes[i] != std::uint8_t(magic[i])) {
            return std::nullopt;
        }
    }
    const std::uint8_t type = bytes[258];
    if (type != (kind == 0 ? 1 : 2)) {
        return std::nullopt;
    }
    image.address = get32(bytes, 259);
    image.length = get32(bytes, 263);
    // An empty body or one cut short is no image to write.
    if (image.length == 0 || bytes.size() - kHeaderSize < image.length) {
        return std::nullopt;
    }
    image.body.assign(bytes.begin() + long(kHeaderSize),
                      bytes.begin() + long(kHeaderSize + image.length));
    return image;
}

} // namespace fwworld
