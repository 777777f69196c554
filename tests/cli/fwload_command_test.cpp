// The fwload command against the real fwload-sim: scripted updates, their exit statuses,
// their output on a terminal and on a pipe, a stop by signal, and two devices at once.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>

#include "cli_test_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

constexpr auto RUN_LIMIT = 120s;
// 64 blocks of 256 bytes: a whole-area transfer of 64 packets.
const std::vector<std::string> SMALL{"--block-size", "256", "--block-count", "64"};
constexpr std::size_t SMALL_AREA = 256 * 64;

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::size_t Count(const std::string& text, const std::string& what) {
    std::size_t count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

class FwloadCommandTest : public CommandTest {};

// Terminal or pipe: the same update, byte for byte; only the way progress is shown differs.
TEST_F(FwloadCommandTest, UpdatesByteExactAndDrawsTheBarOnlyOnATerminal) {
    for (const bool terminal : {false, true}) {
        SCOPED_TRACE(terminal ? "stdout on a terminal" : "stdout on a pipe");
        const std::string name = terminal ? "tty" : "pipe";
        auto& device = StartDevice(name, SMALL);
        const Bytes body = fwimage::PatternBody(10000, terminal ? 7 : 8);
        const auto file = FirmwareFile(name + ".EFM", body);

        CommandProcess run(
            {"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
            Environment(), terminal);
        const CommandResult result = run.finish(RUN_LIMIT);

        ASSERT_TRUE(result.exitedNormally) << result.err;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
        EXPECT_NE(result.out.find("PX41DN is connected."), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("Firmware File  : " + name + ".EFM"), std::string::npos);
        EXPECT_NE(result.out.find("Firmware file is downloading....................OK !!!"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(Count(result.err, "fwload: Downloading OK !!!"), 1U) << result.err;
        if (terminal) {
            // Redrawn in place: many redraws, with rate and time left; no step lines.
            EXPECT_GE(Count(result.out, "\r\033[K["), 2U) << result.out;
            EXPECT_NE(result.out.find("100%"), std::string::npos);
            EXPECT_NE(result.out.find("KiB/s"), std::string::npos);
            EXPECT_NE(result.out.find(" left"), std::string::npos);
            EXPECT_EQ(result.out.find("Firmware file: 10%"), std::string::npos);
        } else {
            // No control characters; one line per 10%, in order.
            EXPECT_EQ(result.out.find('\r'), std::string::npos);
            EXPECT_EQ(result.out.find('\033'), std::string::npos);
            std::size_t at = 0;
            for (int percent = 10; percent <= 100; percent += 10) {
                const std::string step = "Firmware file: " + std::to_string(percent) + "% (";
                EXPECT_EQ(Count(result.out, step), 1U) << step << "\n" << result.out;
                const auto found = result.out.find(step);
                EXPECT_GE(found, at);
                at = found == std::string::npos ? at : found;
            }
        }
    }
}

struct StatusCase {
    const char* name;
    std::vector<std::string> deviceKnobs; // empty: no device at all
    std::vector<std::string> (*args)(CommandTest&, const std::string& port);
    int status;
    const char* stderrText;
};

std::vector<std::string> GoodFirmware(CommandTest& test, const std::string&) {
    return {"--firmware", test.FirmwareFile("good.EFM", fwimage::PatternBody(3000, 1)).string()};
}

const StatusCase kStatusCases[] = {
    {"transfer fails", With(SMALL, {"--reject-packet", "2", "--reject-times", "20"}),
     [](CommandTest& t, const std::string& p) { return GoodFirmware(t, p); }, 1,
     "fwload: Download Fail!!!"},
    {"file refused", SMALL,
     [](CommandTest& t, const std::string&) {
         return std::vector<std::string>{"--firmware",
                                         t.WriteBytes("bad.EFM", Bytes(2000, 0x41)).string()};
     },
     3, "fwload: File is not correct !!!!"},
    {"file missing", SMALL,
     [](CommandTest& t, const std::string&) {
         return std::vector<std::string>{"--firmware", (t.folder() / "none.EFM").string()};
     },
     3, "none.EFM: No such file or directory"},
    {"no device",
     {},
     [](CommandTest& t, const std::string& p) {
         return With(GoodFirmware(t, p), {"--wait", "1"});
     },
     4,
     "no device answered within 1 seconds"},
    {"kind not taken", With(SMALL, {"--model", "PX20"}),
     [](CommandTest& t, const std::string&) {
         const Bytes body = fwimage::PatternBody(300, 2);
         return std::vector<std::string>{
             "--database",
             t.WriteBytes("x.DB", fwimage::BuildUpdateFile({2, 0x1000, 300}, body)).string()};
     },
     5, "the connected device is not a PX41DN: it does not take --database updates"},
    {"bad wait",
     {},
     [](CommandTest& t, const std::string& p) {
         return With(GoodFirmware(t, p), {"--wait", "x"});
     },
     2,
     "--wait needs a whole number"},
    {"unknown option",
     {},
     [](CommandTest&, const std::string&) { return std::vector<std::string>{"--fast"}; },
     2,
     "unknown argument '--fast'"},
};

TEST_F(FwloadCommandTest, EachOutcomeHasItsOwnExitStatus) {
    for (const StatusCase& c : kStatusCases) {
        SCOPED_TRACE(c.name);
        std::string port;
        if (!c.deviceKnobs.empty()) {
            port = StartDevice(c.name, c.deviceKnobs).slavePath();
        }
        std::vector<std::string> args = c.args(*this, port);
        if (!port.empty()) {
            args = With(args, {"--port", port, "--wait", "30"});
        }
        // Without a device of its own, a case sees a map that lists none.
        auto environment = Environment();
        if (port.empty()) {
            environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
        }
        const CommandResult result = RunCommand(args, environment);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << result.err;
    }
}

TEST_F(FwloadCommandTest, SigintStopsTheRunAndNothingMoreReachesTheDevice) {
    // Slow answers: the run is far from its end when the signal comes.
    StartDevice("slow", {"--block-size", "256", "--block-count", "512", "--reply-delay-ms", "3"});
    const auto file = FirmwareFile("slow.EFM", fwimage::PatternBody(4000, 3));
    CommandProcess run({"--firmware", file.string(), "--wait", "30"}, Environment(), false);
    ASSERT_TRUE(run.waitForOutput(
        [](const std::string& out) { return out.find("Firmware file: 10%") != std::string::npos; },
        RUN_LIMIT));

    const auto received = [&] { return simtest::logLines(DeviceLog("slow"), "RX").size(); };
    const std::size_t receivedAtSignal = received();
    const auto signalled = std::chrono::steady_clock::now();
    run.signal(SIGINT);
    const CommandResult result = run.finish(30s);

    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
    ASSERT_TRUE(result.exitedNormally) << "killed by signal " << result.status;
    EXPECT_EQ(result.status, 128 + SIGINT);
    EXPECT_NE(result.err.find("stopped by SIGINT"), std::string::npos) << result.err;
    // At most the one packet under way when the signal came, then silence.
    const std::size_t receivedAtExit = received();
    EXPECT_LE(receivedAtExit, receivedAtSignal + 4);
    simtest::waitFor([] { return false; }, 1s);
    EXPECT_EQ(received(), receivedAtExit);
    EXPECT_LT(Recorded("slow", 1).size(), 256U * 512);
}

TEST_F(FwloadCommandTest, TwoProcessesUpdateTwoDevicesEachOnlyItsOwn) {
    // The first device in the map is the one a scan without a port would take for both.
    auto& first = StartDevice("a", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    auto& second = StartDevice("b", With(SMALL, {"--name", "\\Device\\USBSER001"}));
    const Bytes bodyA = fwimage::PatternBody(9000, 11);
    const Bytes bodyB = fwimage::PatternBody(7000, 12);
    CommandProcess runA({"--firmware", FirmwareFile("a.EFM", bodyA).string(), "--port",
                         first.slavePath(), "--wait", "30"},
                        Environment(), false);
    CommandProcess runB({"--firmware", FirmwareFile("b.EFM", bodyB).string(), "--port",
                         second.slavePath(), "--wait", "30"},
                        Environment(), false);
    const CommandResult resultA = runA.finish(RUN_LIMIT);
    const CommandResult resultB = runB.finish(RUN_LIMIT);

    EXPECT_EQ(resultA.status, 0) << resultA.err;
    EXPECT_EQ(resultB.status, 0) << resultB.err;
    EXPECT_TRUE(SameBytes(Recorded("a", 1), WholeArea(bodyA, SMALL_AREA)));
    EXPECT_TRUE(SameBytes(Recorded("b", 1), WholeArea(bodyB, SMALL_AREA)));
    // One transfer each: neither process started one on the other's device.
    EXPECT_FALSE(std::filesystem::exists(DeviceOut("a") / "002.bin"));
    EXPECT_FALSE(std::filesystem::exists(DeviceOut("b") / "002.bin"));
}

TEST_F(FwloadCommandTest, ProbeSaysPortAndModel) {
    for (const auto& [model, said] : {std::pair{"PX41DN", "PX41DN"}, std::pair{"PX20", "other"}}) {
        SCOPED_TRACE(model);
        auto& device = StartDevice(model, {"--model", model});
        const CommandResult result =
            RunCommand({"--probe", "--wait", "30", "--port", device.slavePath()}, Environment());
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, device.slavePath() + " " + said + "\n");
    }
}

TEST_F(FwloadCommandTest, HelpListsEveryExitStatus) {
    const CommandResult result = RunCommand({"--help"}, Environment());
    EXPECT_EQ(result.status, 0);
    for (const char* status : {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  130 "}) {
        EXPECT_NE(result.out.find(status), std::string::npos) << status;
    }
}

struct ModemManagerCase {
    const char* name;
    const char* manager;    // the bus's answer: "running" or "stopped"
    const char* udevRecord; // KEY=VALUE lines; nullptr: udev has no record
    bool warned;
};

const ModemManagerCase kModemManagerCases[] = {
    {"running, record without the property", "running", "ID_BUS=usb\nID_VENDOR_ID=1234\n", true},
    {"running, device ignored", "running", "ID_BUS=usb\nID_MM_DEVICE_IGNORE=1\n", false},
    {"running, property not 1", "running", "ID_MM_DEVICE_IGNORE=0\n", true},
    {"stopped", "stopped", "ID_BUS=usb\n", false},
    {"running, no udev record", "running", nullptr, false},
};

TEST_F(FwloadCommandTest, ProbeWarnsOnceWhenModemManagerMayProbeThePort) {
#ifndef FWLOAD_TEST_STANDINS
    GTEST_SKIP() << "built without the udev and bus stand-ins";
#endif
    StartDevice("mm", {});
    for (const ModemManagerCase& c : kModemManagerCases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment();
        environment["FWLOAD_TEST_MODEMMANAGER"] = c.manager;
        const auto record = folder() / "udev-record";
        std::filesystem::remove(record);
        if (c.udevRecord != nullptr) {
            WriteBytes("udev-record",
                       Bytes(c.udevRecord, c.udevRecord + std::strlen(c.udevRecord)));
        }
        environment["FWLOAD_TEST_UDEV_RECORD"] = record.string();
        const CommandResult result = RunCommand({"--probe", "--wait", "30"}, environment);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Count(result.err, "ModemManager is running"), c.warned ? 1U : 0U) << result.err;
        if (c.warned) {
            EXPECT_NE(result.err.find("ID_MM_DEVICE_IGNORE=1"), std::string::npos);
        }
    }
}

} // namespace
} // namespace clitest
