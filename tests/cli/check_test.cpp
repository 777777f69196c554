// The files' check against the real fwload-sim: --check says what the run would do and
// sends nothing; a file that is not regular is refused at once; and a file is sent and
// recorded as it was checked, from the one open file, whatever its name names later.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "service_bench_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CheckCase {
    const char* name;
    std::vector<std::string> deviceKnobs;
    std::vector<std::string> (*files)(CommandTest&);
    int status;
};

const CheckCase kCheckCases[] = {
    {"good file", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{
             "--firmware", t.FirmwareFile("c.EFM", fwimage::PatternBody(3000, 3)).string()};
     },
     0},
    // The device tells its area's size only when a transfer starts: a check, which sends
    // nothing, cannot know that this firmware does not fit, and says so.
    {"firmware larger than the area", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{
             "--firmware",
             t.FirmwareFile("c.EFM", fwimage::PatternBody(SMALL_AREA + 256, 3)).string()};
     },
     0},
    {"bad file", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{"--firmware",
                                         t.WriteBytes("c.EFM", Bytes(1500, 0x41)).string()};
     },
     3},
    {"kind not taken", With(SMALL, {"--model", "PX20"}),
     [](CommandTest& t) {
         const Bytes body = fwimage::PatternBody(300, 2);
         return std::vector<std::string>{
             "--database",
             t.WriteBytes("c.DB", fwimage::BuildUpdateFile({2, 0x1000, 300}, body)).string()};
     },
     5},
};

TEST_F(ServiceBenchTest, CheckSaysWhatTheRunWouldAndSendsNothing) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("c") + std::to_string(&c - kCheckCases);
        auto& device = StartDevice(name, c.deviceKnobs);
        for (const bool json : {false, true}) {
            std::vector<std::string> args =
                With(c.files(*this), {"--check", "--port", device.slavePath(), "--wait", "30"});
            if (json) {
                args.push_back("--json");
            }
            const CommandResult result = RunCommand(args, Environment());
            EXPECT_EQ(result.status, c.status) << result.err;
            if (json) {
                EXPECT_TRUE(ValidEvents(folder(), result.out));
                // A check that passes updated nothing: its outcome says so.
                EXPECT_EQ(result.out.find("\"outcome\":\"ok\"") != std::string::npos, c.status == 0)
                    << result.out;
                // What a passing check established, and what it could not.
                for (const std::string said :
                     {"\"checked\":[\"readable-regular-file\",\"name-length\",\"header\","
                      "\"magic\",\"type\",\"body-not-empty\",\"length-within-file\","
                      "\"model-takes-kind\"]",
                      "\"not_checked\":[\"firmware-fits-area\"]"}) {
                    EXPECT_EQ(result.out.find(said) != std::string::npos, c.status == 0)
                        << said << "\n"
                        << result.out;
                }
            } else if (c.status == 0) {
                for (const std::string said :
                     {"fwload: checked, with nothing sent: ", "a readable regular file",
                      "and that the connected model takes each kind\n",
                      "fwload: not checked: whether the firmware fits the device's area, which "
                      "the device tells only when a transfer starts\n"}) {
                    EXPECT_NE(result.err.find(said), std::string::npos) << said << "\n"
                                                                        << result.err;
                }
            }
        }
        // Not a byte of an update reached the device, and a check is not an update.
        EXPECT_FALSE(fs::exists(DeviceOut(name) / "001.bin"));
        EXPECT_TRUE(simtest::logLines(DeviceLog(name), "RX 64").empty());
        EXPECT_FALSE(fs::exists(HistoryPath()));
    }
}

// --files-only checks the files as --check does and stops there: no device is waited for
// and no port is opened, so a device another process updates is left alone.
TEST_F(ServiceBenchTest, FilesOnlyChecksTheFilesAndOpensNoPort) {
    auto& device = StartDevice("busy", SMALL);
    const std::string good = FirmwareFile("g.EFM", fwimage::PatternBody(3000, 3)).string();
    const std::string bad = WriteBytes("b.DB", Bytes(1500, 0x41)).string();
    struct {
        std::vector<std::string> files;
        int status;
    } const cases[] = {{{"--firmware", good}, 0}, {{"--firmware", good, "--database", bad}, 3}};
    for (const auto& c : cases) {
        for (const bool json : {false, true}) {
            std::vector<std::string> args = With({"--check", "--files-only"}, c.files);
            if (json) {
                args.push_back("--json");
            }
            const CommandResult result = RunCommand(args, Environment(), 60s);
            EXPECT_EQ(result.status, c.status) << result.out << result.err;
            if (!json) {
                continue;
            }
            EXPECT_TRUE(ValidEvents(folder(), result.out));
            EXPECT_EQ(result.out.find("\"event\":\"connected\""), std::string::npos);
            EXPECT_EQ(Count(result.out, "\"event\":\"file\""), c.files.size() / 2);
            EXPECT_NE(
                result.out.find(c.status == 0 ? "\"outcome\":\"ok\"" : "\"outcome\":\"refused\""),
                std::string::npos)
                << result.out;
            if (c.status == 0) {
                // The model was not asked: the result says so.
                EXPECT_NE(result.out.find("\"not_checked\":[\"firmware-fits-area\","
                                          "\"model-takes-kind\"]"),
                          std::string::npos)
                    << result.out;
            }
        }
    }
    // Not a byte went either way: the port was never opened.
    EXPECT_TRUE(simtest::logLines(DeviceLog("busy"), "RX").empty());
    EXPECT_TRUE(device.ready());
}

// Neither an endless character device nor a FIFO that no one writes to may hold the check
// up: the history's digest comes after the check, and only of a regular file that passed.
// There is no device and the wait is long: only a refusal ends the run within the limit.
TEST_F(ServiceBenchTest, AFileThatIsNotRegularIsRefusedAtOnceAlsoWithTheHistoryOn) {
    const fs::path fifo = folder() / "pipe.EFM";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    auto environment = Environment();
    environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
    const std::string paths[] = {"/dev/zero", fifo.string()};
    for (const std::string& path : paths) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(path + (json ? " --json" : ""));
            std::vector<std::string> args{"--firmware", path, "--wait", "600"};
            if (json) {
                args.push_back("--json");
            }
            const CommandResult result = RunCommand(args, environment, 60s);
            ASSERT_TRUE(result.exitedNormally) << "still running after 60 s";
            EXPECT_EQ(result.status, 3) << result.err;
            EXPECT_NE((json ? result.out : result.err).find(path + ": not a regular file"),
                      std::string::npos)
                << result.out << result.err;
            EXPECT_EQ(result.out.find("\"event\":\"connected\""), std::string::npos);
        }
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 4U);
    for (const RunRow& row : rows) {
        EXPECT_EQ(row.outcome, "refused");
        ASSERT_EQ(row.files.size(), 1U);
        EXPECT_EQ(row.files[0].sha256, "NULL");
        EXPECT_EQ(row.files[0].size, 0); // NULL reads as 0
    }
}

// A file is checked, digested and sent from one open file. Replaced under its name after
// the check (another file renamed over it, as an editor or a copy tool saves), it is still
// the checked file that is sent and recorded. Written to in place, the file that was checked
// is no longer there to send: the history then says no size and digest rather than wrong ones.
struct ReplacedCase {
    const char* name;
    bool renamedOver; // false: the same file written in place
};

const ReplacedCase kReplacedCases[] = {
    {"renamed over", true},
    {"written in place", false},
};

TEST_F(ServiceBenchTest, AFileReplacedAfterItsCheckIsSentAndRecordedAsChecked) {
    for (const ReplacedCase& c : kReplacedCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.renamedOver ? "renamed" : "inplace";
        auto& device = StartDevice(name, With(SMALL, {"--reply-delay-ms", "10"}));
        const Bytes firmwareBody = fwimage::PatternBody(3000, 51);
        const fs::path firmware = FirmwareFile(name + ".EFM", firmwareBody);
        const Bytes original = fwimage::PatternBody(600, 52);
        const fs::path database =
            WriteBytes(name + ".DB", fwimage::BuildUpdateFile({2, 0x1000, 600}, original));
        const std::string checkedSha256 = Sha256sum(database);
        const auto checkedSize = static_cast<std::int64_t>(fs::file_size(database));
        auto environment = Environment();
        environment["XDG_STATE_HOME"] = (folder() / (name + "-state")).string();
        CommandProcess run({"--json", "--firmware", firmware.string(), "--database",
                            database.string(), "--port", device.slavePath(), "--wait", "30"},
                           environment, false);
        // The database's turn comes only once the firmware has gone out, seconds later.
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("\"event\":\"file-start\"") != std::string::npos;
            },
            RUN_LIMIT));
        const Bytes replacement = fwimage::PatternBody(600, 53);
        const Bytes replacementFile = fwimage::BuildUpdateFile({2, 0x1000, 600}, replacement);
        if (c.renamedOver) {
            fs::rename(WriteBytes("next.DB", replacementFile), database);
        } else {
            std::fstream(database, std::ios::in | std::ios::out | std::ios::binary)
                .write(reinterpret_cast<const char*>(replacementFile.data()),
                       static_cast<std::streamsize>(replacementFile.size()));
        }
        const CommandResult result = run.finish(RUN_LIMIT);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        // What reached the device, padded to whole packets.
        const Bytes& sent = c.renamedOver ? original : replacement;
        std::string expected(sent.begin(), sent.end());
        expected.resize(3 * 256, '\xFF');
        EXPECT_TRUE(SameBytes(Recorded(name, 2), expected));

        const auto rows = HistoryRows(folder() / (name + "-state") / "fwload" / "history.db");
        ASSERT_EQ(rows.size(), 1U);
        ASSERT_EQ(rows[0].files.size(), 2U);
        EXPECT_EQ(rows[0].files[0].sha256, Sha256sum(firmware));
        EXPECT_EQ(rows[0].files[1].kind, "database");
        EXPECT_EQ(rows[0].files[1].path, fs::absolute(database).string());
        EXPECT_EQ(rows[0].files[1].sha256, c.renamedOver ? checkedSha256 : "NULL");
        EXPECT_EQ(rows[0].files[1].size, c.renamedOver ? checkedSize : 0); // NULL reads as 0
        EXPECT_EQ(rows[0].files[1].bytesSent, 600);
        StopDevice(device);
    }
}

} // namespace
} // namespace clitest
