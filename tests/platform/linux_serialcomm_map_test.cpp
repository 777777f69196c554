// Linux's serial-port map: from sysfs and from a map file, and which of its ports are USB
// CDC ports, by their exact paths.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/linux/serialcomm_map.h"
#include "platform/linux/usb_cdc_ports.h"
#include "tests/platform/win32_test_files.h"

namespace {

namespace fs = std::filesystem;

using Values = std::vector<fwlinux::SerialCommValue>;

// A fake sysfs: class/tty/NAME links to the tty's folder, whose "device" link leads to
// the port's device and, when it has one, on to its "driver".
class FakeSysfs {
public:
    void AddTty(const std::string& name, const std::string& driver) {
        const fs::path tty = folder.Path() / "devices" / name;
        const fs::path port = folder.Path() / "devices" / (name + "-port");
        fs::create_directories(tty);
        fs::create_directories(port);
        fs::create_directories(TtyClass());
        fs::create_directory_symlink(tty, TtyClass() / name);
        fs::create_directory_symlink(port, tty / "device");
        if (!driver.empty()) {
            const fs::path driverDir = folder.Path() / "drivers" / driver;
            fs::create_directories(driverDir);
            fs::create_directory_symlink(driverDir, port / "driver");
        }
    }
    fs::path TtyClass() const { return folder.Path() / "class" / "tty"; }

private:
    ScratchFolder folder;
};

TEST(SerialCommSysfs, UsbPortsAreNamedInNaturalOrderOthersApart) {
    FakeSysfs sysfs;
    sysfs.AddTty("ttyACM10", "cdc_acm");
    sysfs.AddTty("ttyS0", "serial8250");
    sysfs.AddTty("ttyACM2", "cdc_acm");
    sysfs.AddTty("tty0", "");
    sysfs.AddTty("ttyUSB0", "ftdi_sio");
    const Values expected{
        {"\\Device\\USBSER000", "ttyACM2"},
        {"\\Device\\USBSER001", "ttyACM10"},
        {"\\Device\\Serial0", "ttyS0"},
        {"\\Device\\Serial1", "ttyUSB0"},
    };
    EXPECT_EQ(fwlinux::SerialCommFromSysfs(sysfs.TtyClass()), expected);
    EXPECT_EQ(fwlinux::UsbCdcPortPaths(fwlinux::SerialCommFromSysfs(sysfs.TtyClass())),
              (std::vector<std::string>{"/dev/ttyACM2", "/dev/ttyACM10"}));
}

TEST(SerialCommSysfs, NoTtyWithADriverMeansNoKey) {
    FakeSysfs sysfs;
    sysfs.AddTty("tty0", "");
    sysfs.AddTty("ttyS1", "");
    EXPECT_EQ(fwlinux::SerialCommFromSysfs(sysfs.TtyClass()), std::nullopt);
    EXPECT_EQ(fwlinux::SerialCommFromSysfs(sysfs.TtyClass() / "missing"), std::nullopt);
}

// The port scan's test of a value's name: "USBSER" at characters 8 to 13, counted in
// UTF-16 as the registry view shows the name.
TEST(UsbCdcPorts, ValueNamesAsTheScanTestsThem) {
    struct Case {
        std::u16string name;
        bool usbCdc;
    };
    const Case cases[] = {
        {u"\\Device\\USBSER000", true},
        {u"\\Device\\USBSER", true},
        {u"\\Foobar\\USBSER000", true}, // the eight characters ahead are not looked at
        {u"\\Device\\USBSERIAL7", true},
        {u"\\Device\\usbser000", false},
        {u"\\Device\\USBSE", false},
        {u"\\Device\\Serial0", false},
        {u"USBSER", false},
        {u"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fwlinux::IsUsbCdcValueName(c.name), c.usbCdc)
            << std::string(c.name.begin(), c.name.end());
    }
}

class SerialCommMapFile : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("FWLOAD_SERIALCOMM", MapPath().c_str(), 1); }
    void TearDown() override {
        fwlinux::SetSerialPortFilter("");
        ::unsetenv("FWLOAD_SERIALCOMM");
    }
    std::string MapPath() const { return (folder.Path() / "serialcomm").string(); }

    ScratchFolder folder;
};

// A path is bytes: one that is not UTF-8 comes out as it went in, and the port filter
// finds its port by it. A name is text: its characters, not its bytes, are counted.
TEST_F(SerialCommMapFile, UsbCdcPortPathsKeepTheirBytesInTheMapsOrder) {
    const std::string notUtf8 = (folder.Path() / "port-\xE9\xFF").string();
    folder.Write("serialcomm", "\\Device\\USBSER001=ttyACM1\n"
                               "\\Device\\Serial0=ttyS0\n"
                               "\\Device\\USBSER000=" +
                                   notUtf8 +
                                   "\n"
                                   "\\D\xC3\xA9vice\\USBSER002=ttyACM9\n" // 'é' is one character
                                   "\\D\xC3\xA9vic\\USBSER003=ttyACM8\n"
                                   "\\Device\\USBSER004=/dev/pts/4\n");
    const std::vector<std::string> all{"/dev/ttyACM1", notUtf8, "/dev/ttyACM9", "/dev/pts/4"};
    EXPECT_EQ(fwlinux::UsbCdcPortPaths(), all);

    fwlinux::SetSerialPortFilter(notUtf8);
    EXPECT_EQ(fwlinux::UsbCdcPortPaths(), std::vector<std::string>{notUtf8});
    EXPECT_EQ(fwlinux::UsbCdcPortPaths(fwlinux::UnfilteredSerialCommMap()), all);

    fs::remove(MapPath());
    fwlinux::SetSerialPortFilter("");
    EXPECT_TRUE(fwlinux::UsbCdcPortPaths().empty());
}

} // namespace
