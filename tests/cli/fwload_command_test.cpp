// The fwload command against the real fwload-sim: scripted updates, their exit statuses,
// their output on a terminal and on a pipe, a stop by signal, and two devices at once.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli_test_support.h"
#include "login1_bus.h"
#include "silent_bus.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

class FwloadCommandTest : public CommandTest {};

// Terminal or pipe: the same update, byte for byte; only the way progress is shown differs.
TEST_F(FwloadCommandTest, UpdatesByteExactAndDrawsTheBarOnlyOnATerminal) {
    // Each pass has a device and a file of its own, named after the pass, so the bytes recorded
    // for one cannot be mistaken for the other's.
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
        EXPECT_NE(result.out.find("PX41DN is connected on " + device.slavePath() + "."),
                  std::string::npos)
            << result.out;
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
            // Holds where the previous step's line was found. Each step occurs once, so positions
            // that never go back prove the order. A step that is missing leaves it as it was: find
            // gives npos, which passes the order check, and the count above reports the failure
            // alone.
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

// One row for each way a run can end. The row makes its arguments only when the test runs, because
// they name files in the running test's folder.
struct StatusCase {
    const char* name;
    std::vector<std::string> deviceKnobs; // empty: no device at all
    // A plain function pointer, so the lambdas in the table cannot capture: whatever they need
    // comes through the fixture and the port. The port is empty when the row has no device.
    std::vector<std::string> (*args)(CommandTest&, const std::string& port);
    int status;
    const char* stderrText;
};

// A file that passes the checks, so that a row using it ends for the reason the row is about and
// not because of the file.
std::vector<std::string> GoodFirmware(CommandTest& test, const std::string&) {
    return {"--firmware", test.FirmwareFile("good.EFM", fwimage::PatternBody(3000, 1)).string()};
}

// The statuses told apart here are 1 for a failed transfer, 2 for a bad command line, 3 for a file
// that is refused or missing, 4 for no device and 5 for a device of the wrong model. Changing one
// of them in fwload breaks scripts that branch on it, and this table is what notices.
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
         // The single second keeps the row short, and it comes back in the expected message:
         // "within 1 seconds" must change along with it.
         return With(GoodFirmware(t, p), {"--wait", "1"});
     },
     4,
     "no device answered within 1 seconds"},
    {"kind not taken", With(SMALL, {"--model", "PX20"}),
     [](CommandTest& t, const std::string&) {
         // The header gives the length as 300 and the body has 300 bytes, so the file itself is in
         // order. What is refused is the pairing with a PX20, hence status 5 and not the 3 of a
         // bad file.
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
        // Rows with knobs get a device and, below, a --port that points at it. For the others port
        // stays empty, and that emptiness is what the later steps test.
        if (!c.deviceKnobs.empty()) {
            port = StartDevice(c.name, c.deviceKnobs).slavePath();
        }
        std::vector<std::string> args = c.args(*this, port);
        if (!port.empty()) {
            args = With(args, {"--port", port, "--wait", "30"});
        }
        // Without a device of its own, a case sees a map that lists none.
        auto environment = Environment();
        // Rows before this one started devices. If the run could find one of those, "no device"
        // would no longer end with 4.
        if (port.empty()) {
            environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
        }
        const CommandResult result = RunCommand(args, environment);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << result.err;
    }
}

// Like a status row, but without port or status: each of these gets an ordinary device and must
// end with 3.
struct RefusalCase {
    const char* name;
    std::vector<std::string> (*args)(CommandTest&);
    const char* stderrText;
};

// Puts a good firmware in front of the file under test. If files were checked one by one just
// before being sent, the firmware would already have reached the device when the second file was
// refused, and the test would see that transfer.
std::vector<std::string> FirmwareThen(CommandTest& t, const char* option, const std::string& file,
                                      const Bytes& bytes) {
    return {"--firmware", t.FirmwareFile("good.EFM", fwimage::PatternBody(3000, 1)).string(),
            option, t.WriteBytes(file, bytes).string()};
}

// The length in the header is given apart from the real body size so that the two can disagree.
// DataFile(2, 100, 900) promises 900 bytes and carries 100, which is the file cut short;
// DataFile(2, 600, 600) is consistent.
Bytes DataFile(std::uint8_t type, std::size_t body, std::uint32_t length) {
    return fwimage::BuildUpdateFile({type, 0x1000, length}, fwimage::PatternBody(body, 5));
}

// Every file is checked before anything is sent: a bad one, wherever it comes in the
// order, leaves the device untouched.
const RefusalCase kRefusalCases[] = {
    {"empty firmware image",
     [](CommandTest& t) {
         return std::vector<std::string>{"--firmware",
                                         t.FirmwareFile("empty.EFM", Bytes{}).string()};
     },
     "fwload: File is not correct !!!!"},
    {"voice without a header",
     [](CommandTest& t) { return FirmwareThen(t, "--voice", "bad.VOI", Bytes(2000, 0x41)); },
     "fwload: File is not correct !!!!"},
    {"voice of the firmware type",
     [](CommandTest& t) { return FirmwareThen(t, "--voice", "fw.VOI", DataFile(1, 600, 600)); },
     "fwload: File is not correct !!!!"},
    {"database with an empty body",
     [](CommandTest& t) { return FirmwareThen(t, "--database", "e.DB", DataFile(2, 0, 0)); },
     "fwload: File is not correct !!!!"},
    {"radar cut short",
     [](CommandTest& t) { return FirmwareThen(t, "--radar", "cut.RD", DataFile(2, 100, 900)); },
     "fwload: File is not correct !!!!"},
    {"empty settings",
     [](CommandTest& t) { return FirmwareThen(t, "--wifi", "wifi.txt", Bytes{}); },
     "fwload: File is not correct !!!!"},
    {"voice file name too short",
     [](CommandTest& t) { return FirmwareThen(t, "--voice", "v", DataFile(2, 600, 600)); },
     "fwload: Please, select voice file!"},
};

// The failed file's line ends in "FAIL !!!", as the window's log shows it while its failure
// box is open: on standard output as text, and as a status event.
TEST_F(FwloadCommandTest, AFailedRunShowsItsFailLineInTextAndJson) {
    const std::string failLine = "Firmware file is downloading....................FAIL !!!";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "JSON" : "text");
        const std::string name = json ? "fail-json" : "fail-text";
        auto& device =
            StartDevice(name, With(SMALL, {"--reject-packet", "2", "--reject-times", "20"}));
        const auto file = FirmwareFile(name + ".EFM", fwimage::PatternBody(3000, 1));
        std::vector<std::string> args{"--firmware",       file.string(), "--port",
                                      device.slavePath(), "--wait",      "30"};
        if (json) {
            // Placed in front of the other options, where it takes effect without coming between
            // an option and its value.
            args.insert(args.begin(), "--json");
        }
        const CommandResult result = RunCommand(args, Environment());
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 1) << result.err;
        // The text ends with the line break, and in JSON with the closing brace as well, so
        // anything added after "FAIL !!!" would make the count 0. The count of 1 also rules out
        // the line being shown twice.
        const std::string expected = json ? "{\"event\":\"status\",\"port\":\"" +
                                                device.slavePath() + "\",\"line\":\"" + failLine +
                                                "\"}\n"
                                          : failLine + "\n";
        EXPECT_EQ(Count(result.out, expected), 1U) << result.out;
    }
}

TEST_F(FwloadCommandTest, ARefusedFileSendsNothingAtAll) {
    for (const RefusalCase& c : kRefusalCases) {
        SCOPED_TRACE(c.name);
        auto& device = StartDevice(c.name, SMALL);
        const CommandResult result = RunCommand(
            With(c.args(*this), {"--port", device.slavePath(), "--wait", "30"}), Environment());
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << result.err;
        // The simulator's first transfer would be in 001.bin. Its absence shows more than the exit
        // status does: the good firmware that comes first in most rows was held back too.
        EXPECT_FALSE(std::filesystem::exists(DeviceOut(c.name) / "001.bin"))
            << "a transfer reached the device";
    }
}

// The shell hands each file to the updater as the bytes given: no character of a name is
// read as anything but itself, and a name that is not UTF-8 opens the same file.
struct NameCase {
    const char* name;
    const char* folder; // "": the test's folder itself
    const char* file;
    const char* shown; // the name as the status log shows it
};

// In the Latin-1 row the lone byte E9 is not valid UTF-8 and is shown as U+FFFD, the three bytes
// EF BF BD. In the last row just the folder is invalid; the log line has the file name without its
// folder, so x.EFM is shown unchanged.
const NameCase kNameCases[] = {
    {"quotes, spaces and brackets", "", "say \"hi\" [v2] (final).EFM",
     "say \"hi\" [v2] (final).EFM"},
    {"a lone quote and a semicolon", "", "a\";b'c.EFM", "a\";b'c.EFM"},
    {"UTF-8", "", "Gr\xC3\xBC\xC3\x9F-\xF0\x9F\x93\xA1.EFM",
     "Gr\xC3\xBC\xC3\x9F-\xF0\x9F\x93\xA1.EFM"},
    {"Latin-1", "", "fw-\xE9.EFM", "fw-\xEF\xBF\xBD.EFM"},
    {"a folder that is not UTF-8", "dir-\xFF\xFE", "x.EFM", "x.EFM"},
};

TEST_F(FwloadCommandTest, AnyNameIsHandedOverAsItsBytes) {
    for (const NameCase& c : kNameCases) {
        SCOPED_TRACE(c.name);
        // The distance from the start of the table is the row's index, so the Latin-1 row, the
        // fourth, uses the device n3. This needs c to be a reference into kNameCases; a copy would
        // have an unrelated address.
        const std::string device = "n" + std::to_string(&c - kNameCases);
        auto& sim = StartDevice(device, SMALL);
        // With an empty folder the path is the test's own folder, which exists already, and
        // nothing is created.
        std::filesystem::create_directories(folder() / c.folder);
        const Bytes body = fwimage::PatternBody(3000, static_cast<int>(&c - kNameCases));
        const auto file = FirmwareFile((std::filesystem::path(c.folder) / c.file).string(), body);
        const CommandResult result =
            RunCommand({"--firmware", file.string(), "--port", sim.slavePath(), "--wait", "30"},
                       Environment());
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 0) << result.err;
        // The recorded bytes are what prove that the right file was opened: a name misread on the
        // way could at best open a different one, and the body's second argument changes with the
        // row.
        EXPECT_TRUE(SameBytes(Recorded(device, 1), WholeArea(body, SMALL_AREA)));
        EXPECT_NE(result.out.find(std::string("Firmware File  : ") + c.shown + "\n"),
                  std::string::npos)
            << result.out;
        StopDevice(sim);
    }
}

// The signal to send and the words that fwload must give for it on standard error.
struct StopCase {
    int signal;
    const char* said;
};

const StopCase kStopCases[] = {
    {SIGINT, "stopped by SIGINT"},
    {SIGTERM, "stopped by SIGTERM"},
    // A terminal that hangs up stops the run as SIGTERM does, with a status of its own.
    {SIGHUP, "stopped by SIGHUP"},
};

TEST_F(FwloadCommandTest, AStopSignalEndsTheRunAndNothingMoreReachesTheDevice) {
    for (const StopCase& c : kStopCases) {
        SCOPED_TRACE(c.said);
        // The signal's number keeps the devices and logs of the rows apart: on Linux these are
        // slow2, slow15 and slow1.
        const std::string name = "slow" + std::to_string(c.signal);
        // Slow answers: the run is far from its end when the signal comes, and the few
        // packets allowed below span some 80 ms, for a loaded machine to deliver the signal
        // and the run to take it (3 ms answers let 7 packets through under ThreadSanitizer).
        auto& device = StartDevice(
            name, {"--block-size", "256", "--block-count", "512", "--reply-delay-ms", "20"});
        const auto file = FirmwareFile(name + ".EFM", fwimage::PatternBody(4000, 3));
        CommandProcess run(
            {"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
            Environment(), false);
        // The 10% line is printed only when standard output is not a terminal, so this wait
        // depends on the run having been started with a pipe. It makes sure that the transfer is
        // under way before the signal is sent.
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("Firmware file: 10%") != std::string::npos;
            },
            RUN_LIMIT));

        const auto received = [&] { return simtest::logLines(DeviceLog(name), "RX").size(); };
        // Counted before the signal is sent, not after: a packet that arrives between the two
        // steps then counts towards the allowance below and cannot slip by unnoticed.
        const std::size_t receivedAtSignal = received();
        const auto signalled = std::chrono::steady_clock::now();
        run.signal(c.signal);
        const CommandResult result = run.finish(30s);

        // The 30 s given to finish only keep a hung run from blocking the test. This is the real
        // demand on how soon a signal takes effect.
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 3s);
        ASSERT_TRUE(result.exitedNormally) << "killed by signal " << result.status;
        // fwload has to catch the signal and exit by itself, with 130 for SIGINT, 143 for SIGTERM
        // and 129 for SIGHUP. Had the signal killed it, exitedNormally would be false and status
        // the bare signal number.
        EXPECT_EQ(result.status, 128 + c.signal);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        // At most the one packet under way when the signal came, then silence.
        const std::size_t receivedAtExit = received();
        EXPECT_LE(receivedAtExit, receivedAtSignal + 4);
        // The condition is never true, so this simply lets a second pass. A packet sent late,
        // after the process had gone, would show in the next count.
        simtest::waitFor([] { return false; }, 1s);
        EXPECT_EQ(received(), receivedAtExit);
        // The whole area is 256 * 512 = 131072 bytes, and a complete update records all of it.
        // Anything less shows that the transfer was really cut off.
        EXPECT_LT(Recorded(name, 1).size(), 256U * 512);
    }
}

// Once the device has everything, calling the run stopped would be untrue. The signal therefore
// must not turn the result into 143 or 129: status 0 and the usual success message are expected.
TEST_F(FwloadCommandTest, AStopAfterTheLastPacketWasAcceptedReportsTheRealOutcome) {
    for (const int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string name = "late" + std::to_string(signal);
        auto& device = StartDevice(name, SMALL);
        const Bytes body = fwimage::PatternBody(5000, 6);
        const auto file = FirmwareFile(name + ".EFM", body);
        CommandProcess run(
            {"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
            Environment(), false);
        // The 100% line comes once the device has accepted the last packet; the run's
        // closing pauses are still to come.
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("Firmware file: 100%") != std::string::npos;
            },
            RUN_LIMIT));
        run.signal(signal);
        const CommandResult result = run.finish(RUN_LIMIT);

        ASSERT_TRUE(result.exitedNormally) << "killed by signal " << result.status;
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_NE(result.err.find("fwload: Downloading OK !!!"), std::string::npos) << result.err;
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
    }
}

// A signal ignored by whoever started fwload (`nohup fwload ... &`, a script's background
// job) stays ignored: it comes at half the file and the run goes on to its end.
TEST_F(FwloadCommandTest, ASignalInheritedAsIgnoredDoesNotStopTheRun) {
    // These are the three signals that stop a run in the test above. Here each is handed to the
    // constructor as ignored, so the same signal must lead to the opposite result.
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string name = "nohup" + std::to_string(signal);
        // The delay on each reply stretches the transfer, so that packets are still to be sent
        // when the 50% line has been read and the signal goes out.
        auto& device = StartDevice(name, With(SMALL, {"--reply-delay-ms", "3"}));
        const Bytes body = fwimage::PatternBody(12000, 4);
        const auto file = FirmwareFile(name + ".EFM", body);
        CommandProcess run(
            {"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
            Environment(), false, {signal});
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("Firmware file: 50%") != std::string::npos;
            },
            RUN_LIMIT));
        const auto received = [&] { return simtest::logLines(DeviceLog(name), "RX").size(); };
        const std::size_t receivedAtSignal = received();
        run.signal(signal);
        const CommandResult result = run.finish(RUN_LIMIT);

        ASSERT_TRUE(result.exitedNormally) << "killed by signal " << result.status;
        EXPECT_EQ(result.status, 0) << result.err;
        // More packets than at the moment of the signal show that it came during the transfer.
        // Without this, a signal that arrived after the last packet would pass the test without
        // testing anything.
        EXPECT_GT(received(), receivedAtSignal);
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
    }
}

// Output that no one reads any more does not stop an update: `fwload ... | head -n 6`.
TEST_F(FwloadCommandTest, AReaderThatGoesAwayDoesNotStopTheUpdate) {
    // Writing to a pipe whose reader has gone raises SIGPIPE, and the constructor of
    // CommandProcess sets that signal back to its default, which ends a process. The run gets
    // through only if fwload itself deals with the signal and with the failed writes.
    for (const bool standardErrorToo : {false, true}) {
        SCOPED_TRACE(standardErrorToo ? "stdout and stderr closed" : "stdout closed");
        const std::string name = standardErrorToo ? "both" : "out";
        auto& device = StartDevice(name, {"--block-size", "256", "--block-count", "256"});
        const Bytes body = fwimage::PatternBody(20000, 9);
        const auto file = FirmwareFile(name + ".EFM", body);
        CommandProcess run(
            {"--firmware", file.string(), "--wait", "30", "--port", device.slavePath()},
            Environment(), false);
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("Firmware file: 10%") != std::string::npos;
            },
            RUN_LIMIT));
        run.closeOutput(standardErrorToo);
        const CommandResult result = run.finish(RUN_LIMIT);

        ASSERT_TRUE(result.exitedNormally) << "killed by signal " << result.status;
        EXPECT_EQ(result.status, 0) << result.err;
        // The area follows from the knobs given to this device, 256 blocks of 256 bytes or 65536
        // in all, and not from SMALL_AREA.
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, 256 * 256)));
        // With standard error closed, result.err holds only what was read before the closing, so
        // the message at the end cannot be looked for.
        if (!standardErrorToo) {
            EXPECT_NE(result.err.find("fwload: Downloading OK !!!"), std::string::npos)
                << result.err;
        }
    }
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
    // Both processes are running by now, so the two updates overlap. While the first is being
    // collected the second's output waits in its pipe, and the second's time limit starts only
    // when its own finish is called.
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

// A row supplies a port and the message expected for it. Both are functions because paths of
// devices and of the test's folder are known only while the test runs.
struct PortCase {
    const char* name;
    // The --port to give; may start a device or make a file in the test's folder.
    std::string (*port)(CommandTest&);
    // Given the port again since the message quotes it. It is called once per run, so unlike port
    // it should leave nothing behind.
    std::string (*said)(CommandTest&, const std::string& port);
};

// A terminal that is in no serial-port map, as a tty of another driver would be.
std::string UnlistedTerminal(CommandTest&) {
    // Kept open until the test process ends, because the slave's path is gone once the master is
    // closed. Being static, it also lets later calls return the same terminal instead of opening
    // another.
    static int master = -1;
    if (master < 0) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master);
        ::unlockpt(master);
    }
    return ::ptsname(master);
}

const PortCase kPortCases[] = {
    {"relative name", [](CommandTest&) { return std::string("ttyACM0"); },
     [](CommandTest&, const std::string&) {
         // A relative name is followed by the full path it stands for: run from /work, the message
         // begins "ttyACM0 (/work/ttyACM0)".
         return "ttyACM0 (" + (std::filesystem::current_path() / "ttyACM0").string() +
                "): no such port";
     }},
    {"relative name through a link",
     [](CommandTest& t) {
         std::filesystem::create_directory_symlink(t.folder(), t.folder() / "here");
         return std::filesystem::relative(t.folder() / "here" / "nothing").string();
     },
     [](CommandTest& t, const std::string& port) {
         return port + " (" + (t.folder() / "nothing").string() + "): no such port";
     }},
    // How a USB-serial adapter (major 188) shows in the map: a serial port of another driver.
    {"serial port of another driver",
     [](CommandTest& t) {
         return t.StartDevice("adapter", {"--name", "\\Device\\Serial0"}).slavePath();
     },
     [](CommandTest&, const std::string& port) {
         return port + ": not a USB CDC port (a serial port of another driver)";
     }},
    {"terminal in no map", UnlistedTerminal,
     [](CommandTest&, const std::string& port) { return port + ": not a USB CDC port (device "; }},
    {"regular file",
     [](CommandTest& t) { return t.WriteBytes("plain-file", Bytes(10, 0)).string(); },
     [](CommandTest&, const std::string& port) {
         // The path exists, so the message has to say what is wrong with it and not that there is
         // no such port.
         return port + ": not a USB CDC port (not a device)";
     }},
};

// A --port that cannot be the device's is told at once, not after the whole wait.
TEST_F(FwloadCommandTest, APortThatCannotBeTheDevicesIsToldAtOnce) {
    // A device the scan would take, were it not for --port.
    StartDevice("other", SMALL);
    const std::string firmware = FirmwareFile("p.EFM", fwimage::PatternBody(300, 1)).string();
    for (const PortCase& c : kPortCases) {
        // Called once for both runs, since it may have effects that cannot be repeated: making the
        // same link a second time would throw.
        const std::string port = c.port(*this);
        for (const bool probe : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (probe ? ", --probe" : ", --firmware"));
            // The wait is far longer than the 20 s the run is given. A run that began to wait
            // would be killed at the limit and come back with exitedNormally false, so passing
            // means that the answer did not depend on the wait.
            std::vector<std::string> args{"--wait", "600", "--port", port};
            args = With(args, probe ? std::vector<std::string>{"--probe"}
                                    : std::vector<std::string>{"--firmware", firmware});
            const CommandResult result = RunCommand(args, Environment(), 20s);
            ASSERT_TRUE(result.exitedNormally) << "still waiting after 20 s";
            EXPECT_EQ(result.status, 2) << result.err;
            EXPECT_NE(result.err.find("fwload: " + c.said(*this, port)), std::string::npos)
                << result.err;
            // --probe prints the port and model it finds on standard output. Nothing there means
            // that it did not go on to report some other device.
            EXPECT_EQ(result.out, "");
        }
    }
    // Had fwload fallen back to a scan after turning the port down, the --firmware runs would have
    // written to this device.
    EXPECT_FALSE(std::filesystem::exists(DeviceOut("other") / "001.bin"));
}

// A full path that does not exist yet may be a device still to be plugged in: told at
// once, then waited for.
TEST_F(FwloadCommandTest, AFullPathThatDoesNotExistYetIsToldAndWaitedFor) {
    const std::string port = (folder() / "ttyACM9").string();
    const CommandResult result =
        RunCommand({"--probe", "--wait", "1", "--port", port}, Environment());
    ASSERT_TRUE(result.exitedNormally);
    // Status 4, as for any device that did not answer in time, and not the 2 that a relative name
    // with no port behind it gets at once.
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_NE(result.err.find("fwload: " + port + ": no such port yet; waiting up to 1 seconds"),
              std::string::npos)
        << result.err;
}

// The body size goes both into the header and into the expected message, so the row needs it only
// once.
struct OversizeCase {
    const char* name;
    std::uint32_t address;
    std::size_t body;
    const char* said;
};

// The area is 16384 bytes. The first body is one byte too long. The second starts at 0x3000, or
// 12288, and has 16384 - 12288 + 256 = 4352 bytes: it would fit by its size alone, but ends at
// 16640, 256 bytes past the area.
const OversizeCase kOversizeCases[] = {
    {"whole area", 0, SMALL_AREA + 1, "bytes do not fit the device's area of 16384 bytes"},
    {"from an address", 0x3000, SMALL_AREA - 0x3000 + 256,
     "bytes from address 12288 do not fit the device's area of 16384 bytes"},
};

// A firmware larger than the device's area fails as before; the shell says why.
TEST_F(FwloadCommandTest, AFirmwareLargerThanTheAreaFailsAndSaysWhy) {
    for (const OversizeCase& c : kOversizeCases) {
        SCOPED_TRACE(c.name);
        auto& device = StartDevice(c.name, SMALL);
        const Bytes body = fwimage::PatternBody(c.body, 2);
        const auto file = WriteBytes(
            "big.EFM",
            fwimage::BuildUpdateFile({1, c.address, static_cast<std::uint32_t>(c.body)}, body));
        const CommandResult result =
            RunCommand({"--firmware", file.string(), "--port", device.slavePath(), "--wait", "30"},
                       Environment());
        ASSERT_TRUE(result.exitedNormally);
        // Status 1 and not 3: the file is well formed, and that it is too large shows only against
        // the area of the connected device.
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_NE(result.err.find("fwload: Download Fail!!!"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(file.string() + ": the image's " + std::to_string(c.body) + " "),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
        EXPECT_EQ(Recorded(c.name, 1), "") << "a packet reached the device";
    }
}

TEST_F(FwloadCommandTest, ProbeSaysPortAndModel) {
    // A model other than PX41DN is still a successful probe with status 0; it is just reported as
    // "other", not under its own name.
    for (const auto& [model, said] : {std::pair{"PX41DN", "PX41DN"}, std::pair{"PX20", "other"}}) {
        SCOPED_TRACE(model);
        auto& device = StartDevice(model, {"--model", model});
        const CommandResult result =
            RunCommand({"--probe", "--wait", "30", "--port", device.slavePath()}, Environment());
        EXPECT_EQ(result.status, 0) << result.err;
        // Compared whole, so that a script can read the line without having to skip anything else
        // on standard output.
        EXPECT_EQ(result.out, device.slavePath() + " " + said + "\n");
    }
}

TEST_F(FwloadCommandTest, HelpListsEveryExitStatus) {
    const CommandResult result = RunCommand({"--help"}, Environment());
    EXPECT_EQ(result.status, 0);
    for (const char* status :
         {"  0 ", "  1 ", "  2 ", "  3 ", "  4 ", "  5 ", "  129 ", "  130 "}) {
        // The blanks around each number keep a short one from matching inside a longer one: "  1 "
        // is not found in "  129 ".
        EXPECT_NE(result.out.find(status), std::string::npos) << status;
    }
}

struct ModemManagerCase {
    const char* name;
    bool running;           // ModemManager owns its name on the system bus
    const char* udevRecord; // KEY=VALUE lines; nullptr: udev has no record
    bool warned;
};

const ModemManagerCase kModemManagerCases[] = {
    {"running, record without the property", true, "ID_BUS=usb\nID_VENDOR_ID=1234\n", true},
    {"running, device ignored", true, "ID_BUS=usb\nID_MM_DEVICE_IGNORE=1\n", false},
    {"running, property not 1", true, "ID_MM_DEVICE_IGNORE=0\n", true},
    {"stopped", false, "ID_BUS=usb\n", false},
    {"running, no udev record", true, nullptr, false},
};

// Two private system buses, as fwload asks them: on one the stand-in owns ModemManager's
// name, on the other no one does (nor does a systemd say its unit is active).
TEST_F(FwloadCommandTest, ProbeWarnsOnceWhenModemManagerMayProbeThePort) {
    StartDevice("mm", {});
    const login1test::Login1Bus withModemManager(folder() / "bus-mm");
    const login1test::Login1Bus without(folder() / "bus-none");
    ASSERT_FALSE(withModemManager.address().empty());
    ASSERT_FALSE(without.address().empty());
    CommandProcess modemManager({"--address", withModemManager.address()}, {}, false, {},
                                FWLOAD_MODEMMANAGER_STANDIN_PATH);
    ASSERT_TRUE(
        modemManager.waitForOutput([](const std::string& out) { return out == "READY\n"; }, 30s))
        << "the ModemManager stand-in did not start: " << modemManager.finish(10s).err;
    for (const ModemManagerCase& c : kModemManagerCases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment();
        environment["DBUS_SYSTEM_BUS_ADDRESS"] =
            c.running ? withModemManager.address() : without.address();
        const auto record = folder() / "udev-record";
        std::filesystem::remove(record);
        if (c.udevRecord != nullptr) {
            WriteBytes("udev-record",
                       Bytes(c.udevRecord, c.udevRecord + std::strlen(c.udevRecord)));
        }
        environment["FWLOAD_UDEV_RECORD"] = record.string();
        const CommandResult result = RunCommand({"--probe", "--wait", "30"}, environment);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Count(result.err, "ModemManager is running"), c.warned ? 1U : 0U) << result.err;
        if (c.warned) {
            EXPECT_NE(result.err.find("ID_MM_DEVICE_IGNORE=1"), std::string::npos);
        }
    }
}

// The ModemManager check asks a real system bus (no stand-in) that never answers: the
// run, its --wait and its signals go on as if the bus were not there, and nothing is said.
TEST_F(FwloadCommandTest, ASystemBusThatNeverAnswersHoldsNothingUp) {
    SilentBus bus(folder() / "bus");
    auto environment = Environment();
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = bus.address();
    // A udev record that lacks the ignore property: the check goes on to ask the bus.
    const std::string record = "ID_BUS=usb\n";
    environment["FWLOAD_UDEV_RECORD"] =
        WriteBytes("udev-record", Bytes(record.begin(), record.end())).string();

    {
        SCOPED_TRACE("--probe, a device that answers");
        auto& device = StartDevice("answers", {});
        const CommandResult result =
            RunCommand({"--probe", "--wait", "30", "--port", device.slavePath()}, environment, 30s);
        ASSERT_TRUE(result.exitedNormally) << "still running after 30 s";
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, device.slavePath() + " PX41DN\n");
        EXPECT_EQ(result.err.find("ModemManager"), std::string::npos) << result.err;
        EXPECT_GE(bus.connections(), 1U) << "the bus was never asked";
    }
    // A device that opens but never identifies itself: the wait runs to its end.
    auto& silent = StartDevice("silent", {"--silent-from", "1"});
    {
        SCOPED_TRACE("--probe --wait 3, a device that never answers");
        const CommandResult result =
            RunCommand({"--probe", "--wait", "3", "--port", silent.slavePath()}, environment, 30s);
        ASSERT_TRUE(result.exitedNormally) << "still running after 30 s";
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_EQ(result.err.find("ModemManager"), std::string::npos) << result.err;
    }
    {
        SCOPED_TRACE("SIGTERM while the bus is being asked");
        const std::size_t before = bus.connections();
        CommandProcess run({"--probe", "--wait", "600", "--port", silent.slavePath()}, environment,
                           false);
        simtest::waitFor([&] { return bus.connections() > before; }, 30s);
        ASSERT_GT(bus.connections(), before) << "the bus was never asked";
        run.signal(SIGTERM);
        const CommandResult result = run.finish(30s);
        ASSERT_TRUE(result.exitedNormally) << "SIGTERM did not end it within 30 s";
        EXPECT_EQ(result.status, 128 + SIGTERM) << result.err;
    }
}

} // namespace
} // namespace clitest
