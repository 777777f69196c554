// fwload --repeat against real fwload-sim processes plugged in one after another: each
// device updated once, the files checked anew for each, and a summary when it is stopped.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "service_bench_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST_F(ServiceBenchTest, RepeatUpdatesDeviceAfterDeviceEachOnce) {
    const Bytes body = fwimage::PatternBody(6000, 31);
    const fs::path file = FirmwareFile("rep.EFM", body);
    CommandProcess run({"--repeat", "--json", "--firmware", file.string()}, Environment(), false);
    const std::vector<std::string> names{"r1", "r2", "r3"};
    std::set<std::string> ports;
    // A hand cannot swap devices within the scan's second; a test can. The pseudo-terminal
    // each device leaves is held, so that the next one comes on another path, as a device
    // plugged in that fast would come on another ttyACM number.
    std::vector<int> heldTerminals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto& device = StartDevice(names[i], SMALL);
        ports.insert(device.slavePath());
        ASSERT_TRUE(run.waitForOutput(
            [&](const std::string& out) { return Count(out, "\"event\":\"result\"") == i + 1; },
            RUN_LIMIT))
            << [&] {
                   const CommandResult sofar = run.finish(std::chrono::seconds(5));
                   return sofar.out + sofar.err + "\ndevice log:\n" +
                          simtest::readFile(DeviceLog(names[i]));
               }();
        // Still plugged in after its update: it must not be updated again.
        simtest::waitFor([] { return false; }, 3s);
        EXPECT_FALSE(fs::exists(DeviceOut(names[i]) / "002.bin"));
        StopDevice(device);
        heldTerminals.push_back(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    for (const int terminal : heldTerminals) {
        ::close(terminal);
    }
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    EXPECT_EQ(Count(result.out, "\"outcome\":\"updated\""), 6U) << result.out; // 3 + summary
    EXPECT_NE(result.out.find("\"event\":\"summary\",\"port\":null,\"succeeded\":3,\"failed\":0"),
              std::string::npos)
        << result.out;
    // Checked before the first device, and again for each device before anything is sent.
    EXPECT_EQ(Count(result.out, "\"event\":\"file\""), 4U) << result.out;
    for (const std::string& name : names) {
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA))) << name;
        EXPECT_FALSE(fs::exists(DeviceOut(name) / "002.bin")) << name;
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 3U);
    for (const RunRow& row : rows) {
        EXPECT_EQ(row.outcome, "updated");
        EXPECT_EQ(row.files.at(0).sha256, Sha256sum(file));
    }
}

// The files change at the bench between two devices. The second device gets what the files
// are when it comes, checked anew before anything is sent to it, and its record describes
// exactly that; a file gone bad leaves it untouched.
struct BetweenDevicesCase {
    const char* name;
    void (*change)(CommandTest& test, const fs::path& firmware, const fs::path& database);
    const char* refusedKind; // nullptr: the second device is updated
    const char* said;        // in the second device's result when refused
};

// The replacement's bytes: another body of another size.
const Bytes kReplacementBody = fwimage::PatternBody(4500, 77);

const BetweenDevicesCase kBetweenDevicesCases[] = {
    {"database cut short",
     [](CommandTest&, const fs::path&, const fs::path& database) {
         fs::resize_file(database, 1500);
     },
     "database", "fewer body bytes than its header's length"},
    {"firmware replaced by another",
     [](CommandTest& test, const fs::path& firmware, const fs::path&) {
         const fs::path next = test.FirmwareFile("next.EFM", kReplacementBody);
         fs::rename(next, firmware);
     },
     nullptr, ""},
    {"firmware replaced by a FIFO",
     [](CommandTest&, const fs::path& firmware, const fs::path&) {
         fs::remove(firmware);
         ASSERT_EQ(::mkfifo(firmware.c_str(), 0600), 0) << std::strerror(errno);
     },
     "firmware", "not a regular file"},
};

TEST_F(ServiceBenchTest, RepeatChecksAndDescribesTheFilesAnewForEachDevice) {
    for (const BetweenDevicesCase& c : kBetweenDevicesCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "b" + std::to_string(&c - kBetweenDevicesCases);
        std::error_code ignored;
        fs::remove_all(folder() / "state", ignored);
        const Bytes firstBody = fwimage::PatternBody(3000, 41);
        const fs::path firmware = FirmwareFile(name + ".EFM", firstBody);
        const fs::path database =
            WriteBytes(name + ".DB",
                       fwimage::BuildUpdateFile({2, 0x1000, 600}, fwimage::PatternBody(600, 42)));
        CommandProcess run({"--repeat", "--json", "--firmware", firmware.string(), "--database",
                            database.string()},
                           Environment(), false);
        const auto resultsSeen = [&run](std::size_t count) {
            return run.waitForOutput(
                [count](const std::string& out) {
                    return Count(out, "\"event\":\"result\"") == count;
                },
                RUN_LIMIT);
        };
        auto& first = StartDevice(name + "-1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
        ASSERT_TRUE(resultsSeen(1));
        c.change(*this, firmware, database);
        // The next device is plugged in before the first leaves, so that it surely comes on
        // another path; it is not touched while the first is connected.
        auto& second = StartDevice(name + "-2", With(SMALL, {"--name", "\\Device\\USBSER001"}));
        StopDevice(first);
        ASSERT_TRUE(resultsSeen(2));
        run.signal(SIGINT);
        const CommandResult result = run.finish(RUN_LIMIT);
        ASSERT_TRUE(result.exitedNormally) << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        EXPECT_EQ(result.status, c.refusedKind == nullptr ? 0 : 1) << result.out << result.err;

        const auto at = result.out.find("{\"event\":\"result\",\"port\":\"" + second.slavePath());
        ASSERT_NE(at, std::string::npos) << result.out;
        const std::string secondResult = result.out.substr(at, result.out.find('\n', at) - at);
        if (c.refusedKind != nullptr) {
            EXPECT_NE(secondResult.find("\"outcome\":\"refused\",\"status\":3"), std::string::npos)
                << secondResult;
            EXPECT_NE(secondResult.find(c.said), std::string::npos) << secondResult;
            EXPECT_FALSE(fs::exists(DeviceOut(name + "-2") / "001.bin"));
            EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog(name + "-2")));
        } else {
            EXPECT_NE(secondResult.find("\"outcome\":\"updated\",\"status\":0"), std::string::npos)
                << secondResult;
            EXPECT_TRUE(
                SameBytes(Recorded(name + "-2", 1), WholeArea(kReplacementBody, SMALL_AREA)));
        }

        // The second device's record: each file as it was when that device came.
        const auto rows = HistoryRows(HistoryPath());
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[1].port, second.slavePath());
        EXPECT_EQ(rows[1].status, c.refusedKind == nullptr ? 0 : 3);
        ASSERT_EQ(rows[1].files.size(), 2U);
        for (const FileRow& file : rows[1].files) {
            SCOPED_TRACE(file.kind);
            const fs::path path = file.kind == "firmware" ? firmware : database;
            const bool refused = c.refusedKind != nullptr && file.kind == c.refusedKind;
            EXPECT_EQ(file.sha256, refused ? "NULL" : Sha256sum(path));
            EXPECT_EQ(file.size, fs::is_regular_file(path)
                                     ? static_cast<std::int64_t>(fs::file_size(path))
                                     : 0);
            const std::int64_t sent = file.kind == "firmware" ? 4500 : 600;
            EXPECT_EQ(file.bytesSent, c.refusedKind == nullptr ? sent : 0);
        }
        StopDevice(second);
    }
}

TEST_F(ServiceBenchTest, RepeatStoppedBySigtermSummarisesByPortAndSerial) {
    const fs::path file = FirmwareFile("sum.EFM", fwimage::PatternBody(2000, 33));
    auto environment = Environment();
    WriteBytes("udev-record", [] {
        const std::string record = "ID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\nID_SERIAL_SHORT=SN-7\n"
                                   "ID_MM_DEVICE_IGNORE=1\n";
        return Bytes(record.begin(), record.end());
    }());
    environment["FWLOAD_UDEV_RECORD"] = (folder() / "udev-record").string();
    CommandProcess run({"--repeat", "--firmware", file.string()}, environment, false);
    auto& device = StartDevice("s1", SMALL);
    // Recorded: the run has ended, and the signal comes while waiting for the next device.
    ASSERT_TRUE(simtest::waitFor([&] { return RecordCount(HistoryPath()) == 1; }, RUN_LIMIT));
    StopDevice(device);
    run.signal(SIGTERM);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("fwload: 1 device updated, 0 failed"), std::string::npos)
        << result.err;
    const auto line = result.err.find("  " + device.slavePath());
    ASSERT_NE(line, std::string::npos) << result.err;
    const std::string summary = result.err.substr(line, result.err.find('\n', line) - line);
    EXPECT_NE(summary.find("updated (exit status 0)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("serial SN-7"), std::string::npos) << summary;
}

} // namespace
} // namespace clitest
