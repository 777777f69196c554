// A port's udev record: read from the records FWLOAD_UDEV_RECORD names (one file for every
// port, or a folder holding a file per port named after its path), else from udev's
// database, which has no USB facts of a pseudo-terminal.
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/udev_record.h"
#include "platform/linux/usb_identity.h"

namespace {

namespace fs = std::filesystem;

class UdevRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("udev-record-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_ / "records");
    }
    void TearDown() override {
        ::unsetenv("FWLOAD_UDEV_RECORD");
        fs::remove_all(folder_);
    }
    static void Write(const fs::path& file, const std::string& serial) {
        std::ofstream(file) << "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=" << serial
                            << "\n";
    }
    static std::optional<std::string> SerialOf(const std::optional<fwlinux::UdevProperties>& r) {
        const auto identity = r ? fwlinux::UsbIdentityOfRecord(*r) : std::nullopt;
        return identity ? identity->serial : std::nullopt;
    }
    fs::path folder_;
};

TEST_F(UdevRecordTest, AFileIsTheRecordOfEveryPort) {
    Write(folder_ / "record", "0042A1");
    for (const char* port : {"/dev/pts/3", "/dev/ttyACM0"}) {
        EXPECT_EQ(SerialOf(fwlinux::RecordFilePropertiesOf(folder_ / "record", port)), "0042A1")
            << port;
    }
}

TEST_F(UdevRecordTest, AFolderHoldsARecordPerPortNamedAfterItsPath) {
    Write(folder_ / "records" / "!dev!pts!3", "0042A1");
    Write(folder_ / "records" / "!dev!pts!12", "0042A2");
    const fs::path records = folder_ / "records";
    EXPECT_EQ(SerialOf(fwlinux::RecordFilePropertiesOf(records, "/dev/pts/3")), "0042A1");
    EXPECT_EQ(SerialOf(fwlinux::RecordFilePropertiesOf(records, "/dev/pts/12")), "0042A2");
    // A port without a file in the folder has no record, as a pseudo-terminal has none.
    EXPECT_FALSE(fwlinux::RecordFilePropertiesOf(records, "/dev/pts/4").has_value());
}

// Lines as an editor may leave them: a carriage return at the end, a line without '=', a
// value that holds one.
TEST_F(UdevRecordTest, EachLineIsAKeyAndTheValueAfterItsFirstEqualsSign) {
    std::ofstream(folder_ / "record") << "ID_BUS=usb\r\nnot a property\n\nID_MODEL=a=b\n";
    const auto record = fwlinux::RecordFilePropertiesOf(folder_ / "record", "/dev/pts/3");
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, (fwlinux::UdevProperties{{"ID_BUS", "usb"}, {"ID_MODEL", "a=b"}}));
}

// Nothing there, or nothing to read as a record: no record, and no wait on a FIFO that no
// one writes to.
TEST_F(UdevRecordTest, WhatIsNoRegularFileIsNoRecord) {
    ASSERT_EQ(::mkfifo((folder_ / "fifo").c_str(), 0600), 0);
    fs::create_directories(folder_ / "records" / "!dev!pts!5");
    ASSERT_EQ(::mkfifo((folder_ / "records" / "!dev!pts!6").c_str(), 0600), 0);
    const struct {
        const char* name;
        fs::path records;
        const char* port;
    } cases[] = {
        {"no such file", folder_ / "missing", "/dev/pts/3"},
        {"a FIFO", folder_ / "fifo", "/dev/pts/3"},
        {"a port's folder in the folder", folder_ / "records", "/dev/pts/5"},
        {"a port's FIFO in the folder", folder_ / "records", "/dev/pts/6"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(fwlinux::RecordFilePropertiesOf(c.records, c.port).has_value()) << c.name;
    }
}

// A real pseudo-terminal: udev's database has no USB facts of it; the records the variable
// names are read in its place, and an empty variable is as none.
TEST_F(UdevRecordTest, TheEnvironmentNamesTheRecordsInPlaceOfUdevs) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string port = ::ptsname(master);
    Write(folder_ / "record", "0042A1");

    EXPECT_EQ(SerialOf(fwlinux::UdevDatabasePropertiesOf(port)), std::nullopt);
    EXPECT_EQ(fwlinux::UdevPropertiesOf(port), fwlinux::UdevDatabasePropertiesOf(port));
    ::setenv("FWLOAD_UDEV_RECORD", (folder_ / "record").c_str(), 1);
    EXPECT_EQ(SerialOf(fwlinux::UdevPropertiesOf(port)), "0042A1");
    const auto identity = fwlinux::UsbIdentityOf(port);
    ASSERT_TRUE(identity.has_value());
    EXPECT_EQ(identity->serial, "0042A1");
    ::setenv("FWLOAD_UDEV_RECORD", "", 1);
    EXPECT_EQ(fwlinux::UdevPropertiesOf(port), fwlinux::UdevDatabasePropertiesOf(port));
    ::close(master);
}

} // namespace
