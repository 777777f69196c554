// The update files the simulated operator picks from: good and bad files of every kind,
// made once per process in a folder of their own, with what each must put on a device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace fwworld {

struct PoolFile {
    std::string path;
    std::vector<std::uint8_t> bytes; // the whole file
};

// What a kind's file must give the device, worked out from the file's bytes alone.
struct ExpectedImage {
    std::uint32_t address = 0;
    std::uint32_t length = 0;           // bytes of the body that are sent
    std::vector<std::uint8_t> body;     // those bytes (0xFF past a short settings file)
    // Packet `index` of the transfer: the body's bytes, 0xFF after them.
    std::uint8_t byteAt(std::uint64_t offset) const {
        return offset < body.size() ? body[offset] : 0xFF;
    }
    // True when `bytes` are the image's from `offset` on.
    bool matches(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
};

class UpdatePool {
public:
    // Makes the files in a new temporary folder; removes it on destruction.
    UpdatePool();
    ~UpdatePool();
    UpdatePool(const UpdatePool&) = delete;
    UpdatePool& operator=(const UpdatePool&) = delete;

    const std::vector<PoolFile>& files() const { return files_; }
    // The files the kind takes: good files, as an operator mostly picks.
    const std::vector<int>& goodFor(int kind) const { return goodFor_[std::size_t(kind)]; }
    // The index of the file with this name; -1 when there is none.
    int find(const std::string& name) const;

    // The image the file gives for `kind` (0 firmware .. 4 WiFi settings), or nothing
    // when the file must be refused for that kind.
    static std::optional<ExpectedImage> expectedFor(int kind, const PoolFile& file);

private:
    void add(const std::string& name, std::vector<std::uint8_t> bytes);

    std::filesystem::path folder_;
    std::vector<PoolFile> files_;
    std::vector<std::vector<int>> goodFor_;
};

} // namespace fwworld
