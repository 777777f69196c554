// A test folder with simulated devices for the fwload command, and update files in it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "command_process.h"
#include "same_bytes.h"
#include "sim_fixture.h"

namespace clitest {

using Bytes = std::vector<std::uint8_t>;

// A whole run, under a sanitizer on a loaded machine.
constexpr std::chrono::seconds RUN_LIMIT{120};
// A small device area: 64 blocks of 256 bytes.
inline const std::vector<std::string> SMALL{"--block-size", "256", "--block-count", "64"};
constexpr std::size_t SMALL_AREA = 256 * 64;

// Arguments or knobs with more of them after.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b);
// How often `what` occurs in `text`.
std::size_t Count(const std::string& text, const std::string& what);

// Small geometries keep runs short: 256-byte blocks.
constexpr std::uint32_t BLOCK_SIZE = 256;

class CommandTest : public simtest::SimTest {
protected:
    void TearDown() override;

public:
    using SimTest::folder;

    // A device in this test's map, with its own out folder and log under `name`.
    simtest::SimProcess& StartDevice(const std::string& name, std::vector<std::string> knobs);
    std::filesystem::path DeviceOut(const std::string& name) const;
    std::filesystem::path DeviceLog(const std::string& name) const;
    std::string Recorded(const std::string& name, int transfer) const;

    // A firmware file for the whole device area (address 0).
    std::filesystem::path FirmwareFile(const std::string& fileName, const Bytes& body);
    std::filesystem::path WriteBytes(const std::string& fileName, const Bytes& bytes);
    // Unplugs the device: the simulator ends and leaves the map.
    void StopDevice(simtest::SimProcess& device);
    // Where fwload keeps its history with Environment().
    std::filesystem::path HistoryPath() const;
    // The environment that shows fwload this test's map, keeps its history in the test's
    // folder, takes its trusted keys and policy from the test's folder's config/ and gives it
    // no system bus.
    std::map<std::string, std::string> Environment() const;

private:
    std::vector<std::unique_ptr<simtest::SimProcess>> devices_;
};

// What a device holds after a whole-area firmware transfer of `body`.
std::string WholeArea(const Bytes& body, std::size_t total);

using simtest::SameBytes; // equal bytes, or where they first differ

} // namespace clitest
