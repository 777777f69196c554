// The tests' stand-in for the udev database: one record for every port (a file), or a
// record per port (a folder holding a file named after each port's path).
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/linux/udev_record.h"
#include "platform/linux/usb_identity.h"

namespace {

namespace fs = std::filesystem;

class UdevRecordStandIn : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef FWLOAD_TEST_STANDINS
        GTEST_SKIP() << "built without the tests' stand-ins";
#endif
        folder_ = fs::temp_directory_path() / ("udev-record-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "records");
    }
    void TearDown() override {
        ::unsetenv("FWLOAD_TEST_UDEV_RECORD");
        fs::remove_all(folder_);
    }
    static void Write(const fs::path& file, const std::string& serial) {
        std::ofstream(file) << "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=" << serial
                            << "\n";
    }
    fs::path folder_;
};

TEST_F(UdevRecordStandIn, AFileIsTheRecordOfEveryPort) {
    Write(folder_ / "record", "0042A1");
    ::setenv("FWLOAD_TEST_UDEV_RECORD", (folder_ / "record").c_str(), 1);
    for (const char* port : {"/dev/pts/3", "/dev/ttyACM0"}) {
        const auto identity = fwlinux::UsbIdentityOf(port);
        ASSERT_TRUE(identity.has_value()) << port;
        EXPECT_EQ(identity->serial, "0042A1");
    }
}

TEST_F(UdevRecordStandIn, AFolderHoldsARecordPerPortNamedAfterItsPath) {
    Write(folder_ / "records" / "!dev!pts!3", "0042A1");
    Write(folder_ / "records" / "!dev!pts!12", "0042A2");
    ::setenv("FWLOAD_TEST_UDEV_RECORD", (folder_ / "records").c_str(), 1);
    const auto serialOf = [](const char* port) -> std::optional<std::string> {
        const auto identity = fwlinux::UsbIdentityOf(port);
        return identity ? identity->serial : std::nullopt;
    };
    EXPECT_EQ(serialOf("/dev/pts/3"), "0042A1");
    EXPECT_EQ(serialOf("/dev/pts/12"), "0042A2");
    // A port without a file in the folder has no record, as a pseudo-terminal has none.
    EXPECT_FALSE(fwlinux::UdevPropertiesOf("/dev/pts/4").has_value());
}

} // namespace
