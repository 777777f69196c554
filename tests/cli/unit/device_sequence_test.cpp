// How --repeat tells that a device is new: its port has left the serial-port map and the
// updater is not connected on it. The map is read from the file FWLOAD_SERIALCOMM names.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "cli/run/device_sequence.h"

namespace {

namespace fs = std::filesystem;

class MapFile {
public:
    MapFile() {
        std::string pattern = (fs::temp_directory_path() / "fwload-map-XXXXXX").string();
        folder_ = fs::path(::mkdtemp(pattern.data()));
        ::setenv("FWLOAD_SERIALCOMM", (folder_ / "map").c_str(), 1);
    }
    ~MapFile() {
        ::unsetenv("FWLOAD_SERIALCOMM");
        fs::remove_all(folder_);
    }
    void Lists(const std::string& lines) const { std::ofstream(folder_ / "map") << lines; }
    void Gone() const { fs::remove(folder_ / "map"); }

private:
    fs::path folder_;
};

ConnectedDevice On(const char* port) {
    return {port, CString(u"PX41DN"), 0x1F};
}

TEST(DeviceLeft, OnlyOnceItsPortLeftTheMapAndNoDeviceIsConnectedOnIt) {
    const MapFile map;
    map.Lists("\\Device\\USBSER000=/dev/pts/7\n");
    EXPECT_FALSE(fwcli::DeviceLeft("/dev/pts/7", std::nullopt)) << "silent, not unplugged";
    EXPECT_FALSE(fwcli::DeviceLeft("/dev/pts/7", On("/dev/pts/7")));

    // The next device may already be there, on another port.
    map.Lists("\\Device\\USBSER000=/dev/pts/8\n");
    EXPECT_TRUE(fwcli::DeviceLeft("/dev/pts/7", std::nullopt));
    EXPECT_TRUE(fwcli::DeviceLeft("/dev/pts/7", On("/dev/pts/8")));
    // Connected on it still: the scan has not seen it go yet.
    EXPECT_FALSE(fwcli::DeviceLeft("/dev/pts/7", On("/dev/pts/7")));

    // A bare device name in the map is a name under /dev.
    map.Lists("\\Device\\USBSER000=ttyACM0\n");
    EXPECT_FALSE(fwcli::DeviceLeft("/dev/ttyACM0", std::nullopt));

    map.Gone();
    EXPECT_TRUE(fwcli::DeviceLeft("/dev/ttyACM0", std::nullopt));
}

} // namespace
