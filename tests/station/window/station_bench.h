// A bench for the station's window tests: a private folder (profile, history, port map,
// udev records), real fwload-sim devices on it, update files, and the real StationWindow in
// this process, whose fwload children are the real fwload.
#pragma once

#include <QAccessible>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "same_bytes.h"
#include "sim_process.h"
#include "station/core/profile.h"
#include "station/ui/station_window.h"

namespace stationtest {

using Bytes = std::vector<std::uint8_t>;

// Tiny devices, so each run takes a few seconds: 4 blocks of 4096 bytes.
constexpr std::uint32_t BLOCK_SIZE = 4096;
constexpr std::uint32_t BLOCK_COUNT = 4;
constexpr std::size_t AREA = std::size_t{BLOCK_SIZE} * BLOCK_COUNT;

struct Device {
    std::string name;
    std::string serial; // the USB serial number its udev record gives; empty: none
    std::unique_ptr<simtest::SimProcess> sim;
    std::string port;      // the pseudo-terminal it listens on
    std::string valueName; // its line's name in the map: its slot
    std::filesystem::path out, log;
};

class StationBench : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a simulated device on the bench's map: tiny, with these knobs besides.
    Device& Plug(const std::string& name, const std::string& serial,
                 const std::vector<std::string>& knobs = {});
    // A device in that slot (the map line's name, "\\Device\\USBSER000"): the slot of a
    // device that has left, for one.
    Device& PlugInto(const std::string& valueName, const std::string& name,
                     const std::string& serial, const std::vector<std::string>& knobs = {});
    // Takes the device's line out of the map (unplugged), or puts it back (plugged in again,
    // into the same slot).
    void Unplug(const Device& device);
    // Pulls the device out for good: its simulator ends, and its line leaves the map.
    void Pull(Device& device);
    void Replug(const Device& device);

    // Update files in the bench's folder.
    std::filesystem::path Firmware(const std::string& fileName, const Bytes& body);
    std::filesystem::path Data(const std::string& fileName, std::uint32_t address,
                               const Bytes& body);
    // The profile the window finds in its station.conf when it opens.
    void SaveProfile(const station::Profile& profile);

    // The window, shown, with the real fwload for its children.
    station::StationWindow& OpenWindow();
    // With these options, but the real fwload for its children.
    station::StationWindow& OpenWindow(station::StationOptions options);
    // With this program for its children in place of fwload.
    station::StationWindow& OpenWindowRunning(const std::filesystem::path& program,
                                              station::StationOptions options = {});
    QAccessibleInterface* Window();
    // Presses Arm and waits until the station says it is armed (its button says Disarm).
    ::testing::AssertionResult Arm();
    // Waits until the port's tile names this state, e.g. "passed" or "failed".
    ::testing::AssertionResult WaitForTile(const Device& device, const QString& words,
                                           std::chrono::seconds limit = std::chrono::seconds(120));
    QString TileName(const Device& device);
    // The slot's label as the tile shows it: "USBSER000".
    static QString SlotLabel(const Device& device);

    // Transfer N of the device as it recorded it (empty when there was none).
    std::string Recorded(const Device& device, int transfer) const;
    // How many transfers the device has begun.
    int Transfers(const Device& device) const;
    // The lines of host-to-device bytes in the device's traffic log.
    std::size_t WritesReceived(const Device& device) const;

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<Device>> devices_;
    std::unique_ptr<station::StationWindow> window_;
};

// What the device holds after a whole-area firmware transfer of `body`, and after a data
// transfer: the body padded with 0xFF to `total` bytes.
std::string Padded(const Bytes& body, std::size_t total);

using simtest::SameBytes; // equal bytes, or where they first differ

// The fwload child this process runs for the port, or -1.
pid_t ChildFor(const std::string& port);
// The fwload child of this process given `option value` (-1: none).
pid_t ChildWithOption(const std::string& option, const std::string& value);

} // namespace stationtest
