// A test folder with simulated devices for the station's engine: each device on its own
// pseudo-terminal in the test's port map, with its own USB serial number in the tests'
// udev record, and fwload's history kept in the folder.
#pragma once

#include <QByteArray>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim_fixture.h"
#include "station/core/station_controller.h"

namespace stationtest {

using Bytes = std::vector<std::uint8_t>;

// Tiny devices keep runs short: 4 blocks of 4096 bytes.
inline const std::vector<std::string> TINY{"--block-size", "4096", "--block-count", "4"};
constexpr std::size_t TINY_AREA = 4096 * 4;

// Knobs with more of them after.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b);

// Runs the event loop until the condition holds or the limit passes; whether it held.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::seconds limit = std::chrono::seconds(120));

class StationTest : public simtest::SimTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A device in this test's map, its serial number "SN-<name>".
    simtest::SimProcess& StartDevice(const std::string& name, std::vector<std::string> knobs);
    void StopDevice(simtest::SimProcess& device);
    std::filesystem::path DeviceOut(const std::string& name) const;
    std::filesystem::path DeviceLog(const std::string& name) const;
    std::string Recorded(const std::string& name, int transfer) const;
    std::filesystem::path WriteBytes(const std::string& fileName, const Bytes& bytes);
    // A firmware file for the whole device area (address 0).
    std::filesystem::path FirmwareFile(const std::string& fileName, const Bytes& body);

    // Options for this test: fwload built beside the tests, ports looked at often.
    station::StationOptions Options() const;
    // The run of that port as the controller has it now; a default state when none.
    static station::DeviceRunState RunOf(const station::StationController& controller,
                                         const std::string& port);

private:
    std::vector<std::unique_ptr<simtest::SimProcess>> devices_;
};

// A profile with this one kind ticked, and its file.
station::Profile ProfileOf(station::Kind kind, const std::filesystem::path& file);
// Why a run failed, for a test's message.
std::string ReasonOf(const station::DeviceRunState& run);

// The firmware's bytes as the whole device area holds them after its transfer.
std::string WholeArea(const Bytes& body, std::size_t total);

} // namespace stationtest
