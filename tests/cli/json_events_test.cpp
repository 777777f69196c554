// fwload --json against the real fwload-sim: the events of each outcome valid against the
// published schema, under a locale that writes a decimal comma; progress in the bytes the
// device accepted; and a port that cannot be the device's as a result like any other.
#include <clocale>
#include <gtest/gtest.h>

#include "service_bench_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A locale that writes 1,5 for 1.5, as a German desk has it; scripts/setup.sh generates it.
// Without it a test run under it would prove nothing: such a test fails instead.
constexpr const char* COMMA_LOCALE = "de_DE.UTF-8";

::testing::AssertionResult CommaLocaleInstalled() {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const bool known = std::setlocale(LC_NUMERIC, COMMA_LOCALE) != nullptr;
    const bool comma = known && std::string(std::localeconv()->decimal_point) == ",";
    std::setlocale(LC_NUMERIC, before.c_str());
    if (comma) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the locale " << COMMA_LOCALE
           << (known ? " does not write a decimal comma" : " is not installed")
           << ": scripts/setup.sh generates it";
}

// Each outcome as JSON: only JSON on standard output, every line valid, the same exit
// status as without --json, and the events a script waits for; under a locale that writes
// a decimal comma, since what a script reads never follows the locale.
struct JsonCase {
    const char* name;
    std::vector<std::string> deviceKnobs; // empty: no device
    const char* fileKind;                 // "good" or "bad"
    int status;
    std::vector<std::string> expected; // texts some line holds
};

const JsonCase kJsonCases[] = {
    {"success",
     SMALL,
     "good",
     0,
     {"\"event\":\"connected\"", "\"model\":\"PX41DN\"", "\"event\":\"progress\"",
      "\"percent\":100", "\"event\":\"status\"", "\"accepted\":true",
      "\"outcome\":\"updated\",\"status\":0"}},
    {"refused file",
     SMALL,
     "bad",
     3,
     {"\"accepted\":false", "File is not correct !!!!", "\"outcome\":\"refused\",\"status\":3"}},
    {"no device", {}, "good", 4, {"\"event\":\"error\"", "\"outcome\":\"no-device\",\"status\":4"}},
    {"failed transfer",
     With(SMALL, {"--reject-packet", "2", "--reject-times", "20"}),
     "good",
     1,
     {"\"event\":\"connected\"", "\"text\":\"Download Fail!!!\"",
      "\"outcome\":\"failed\",\"status\":1"}},
};

TEST_F(ServiceBenchTest, JsonEventsAreValidForEachOutcome) {
    ASSERT_TRUE(CommaLocaleInstalled());
    for (const JsonCase& c : kJsonCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("j") + std::to_string(&c - kJsonCases);
        std::string port;
        if (!c.deviceKnobs.empty()) {
            port = StartDevice(name, c.deviceKnobs).slavePath();
        }
        const fs::path file = std::string(c.fileKind) == "good"
                                  ? FirmwareFile(name + ".EFM", fwimage::PatternBody(3000, 9))
                                  : WriteBytes(name + ".EFM", Bytes(2000, 0x41));
        std::vector<std::string> args{"--json", "--firmware", file.string()};
        auto environment = Environment();
        environment["LC_ALL"] = COMMA_LOCALE;
        if (port.empty()) {
            args = With(args, {"--wait", "1"});
            environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
        } else {
            args = With(args, {"--port", port, "--wait", "30"});
        }
        const CommandResult result = RunCommand(args, environment);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        for (const std::string& text : c.expected) {
            EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
        }
        // Every event names the port once a device is known.
        if (!port.empty()) {
            EXPECT_EQ(Count(result.out, "\"port\":\"" + port + "\""), Count(result.out, "\n"))
                << result.out;
        }
        // The result is the last line.
        EXPECT_NE(result.out.rfind("{\"event\":\"result\""), std::string::npos);
        EXPECT_EQ(result.out.find('\n', result.out.rfind("{\"event\":\"result\"")),
                  result.out.size() - 1);
    }
}

// The connected event: the model as scripts know it ("other" for any model without the
// database, radar and WiFi kinds), the model as the device names itself, and the kinds it
// takes in the order a run sends them; a device whose banners never held the model's
// place names none.
struct ConnectedCase {
    const char* name;
    std::vector<std::string> deviceKnobs;
    std::string fields; // the event's members after its port, as written
};

const ConnectedCase kConnectedCases[] = {
    {"PX41DN",
     {},
     R"("model":"PX41DN","model_name":"PX41DN",)"
     R"("takes":["firmware","voice","database","radar","wifi"])"},
    {"other model",
     {"--model", "PX30"},
     R"("model":"other","model_name":"PX30","takes":["firmware","voice"])"},
    {"all ten places",
     {"--model", "PX30ACDEFG"},
     R"("model":"other","model_name":"PX30ACDEFG","takes":["firmware","voice"])"},
    {"byte beyond ASCII",
     {"--model", std::string("PX") + '\xE9' + "30"},
     R"("model":"other","model_name":"PX?30","takes":["firmware","voice"])"},
    {"control character",
     {"--model", std::string("PX") + '\x01' + "30"},
     R"("model":"other","model_name":"PX\u000130","takes":["firmware","voice"])"},
    {"model never told",
     {"--cut-banner", "18", "--lose-banner-rest", "1000000"},
     R"("model":"unknown","model_name":null,"takes":["firmware","voice"])"},
};

TEST_F(ServiceBenchTest, TheConnectedEventNamesTheModelAndTheKindsItTakes) {
    for (const ConnectedCase& c : kConnectedCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "c" + std::to_string(&c - kConnectedCases);
        const std::string port = StartDevice(name, With(SMALL, c.deviceKnobs)).slavePath();
        const CommandResult result =
            RunCommand({"--json", "--probe", "--port", port, "--wait", "30"}, Environment());
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        const std::string line = R"({"event":"connected","port":")" + port + "\"," + c.fields + "}";
        EXPECT_NE(result.out.find(line + "\n"), std::string::npos) << line << "\n" << result.out;
    }
}

// A number field of a JSON line, -1 when it has none.
long long NumberField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = line.find(key);
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

// Progress comes from the worker: the bytes the device accepted, packet by packet, of what
// the file's transfer sends (contents, then padding to the area's end; a data range
// rounded up to whole blocks), never a share of the file worked back from the bar. A
// file's contents are what its header announces (a settings file: its first 1024 bytes),
// not the bytes that follow them in the file; and a last packet that reaches past the
// total (a firmware at an address that is no multiple of 256) counts up to the total.
TEST_F(ServiceBenchTest, ProgressEventsCountTheBytesTheDeviceAccepted) {
    auto& device = StartDevice("bytes", SMALL);
    const auto withTrailing = [](Bytes file) {
        const Bytes trailing = fwimage::PatternBody(5000, 9);
        file.insert(file.end(), trailing.begin(), trailing.end());
        return file;
    };
    const fs::path firmware = WriteBytes(
        "bytes.EFM",
        withTrailing(fwimage::BuildUpdateFile({1, 100, 10000}, fwimage::PatternBody(10000, 3))));
    const fs::path voice = WriteBytes(
        "bytes.VOI",
        withTrailing(fwimage::BuildUpdateFile({2, 0x1000, 600}, fwimage::PatternBody(600, 4))));
    const fs::path wifi = WriteBytes("bytes.txt", fwimage::PatternBody(1500, 5));
    const CommandResult result =
        RunCommand({"--json", "--firmware", firmware.string(), "--voice", voice.string(), "--wifi",
                    wifi.string(), "--port", device.slavePath(), "--wait", "30"},
                   Environment());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));

    struct Expected {
        const char* kind;
        long long contents, total;
    };
    const Expected kinds[] = {
        {"firmware", 10000, SMALL_AREA - 100}, {"voice", 600, 3 * 256}, {"wifi", 1024, 4096}};
    std::size_t at = 0;
    for (const Expected& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        const std::string tag = "\"kind\":\"" + std::string(kind.kind) + "\"";
        const auto start = result.out.find("{\"event\":\"file-start\"", at);
        ASSERT_NE(start, std::string::npos) << result.out;
        const std::string startLine =
            result.out.substr(start, result.out.find('\n', start) - start);
        EXPECT_NE(startLine.find(tag), std::string::npos) << startLine;
        EXPECT_EQ(NumberField(startLine, "bytes"), kind.contents) << startLine;
        at = start + 1;

        long long last = 0;
        int seen = 0;
        for (auto line = result.out.find("{\"event\":\"progress\"", at); line != std::string::npos;
             line = result.out.find("{\"event\":\"progress\"", line + 1)) {
            const std::string text = result.out.substr(line, result.out.find('\n', line) - line);
            if (text.find(tag) == std::string::npos) {
                break;
            }
            const long long bytes = NumberField(text, "bytes");
            EXPECT_EQ(NumberField(text, "total"), kind.total) << text;
            EXPECT_LE(bytes, kind.total) << text;
            EXPECT_TRUE(bytes % 256 == 0 || bytes == kind.total) << text;
            EXPECT_GT(bytes, last) << text;
            EXPECT_EQ(NumberField(text, "percent"), bytes * 100 / kind.total) << text;
            last = bytes;
            ++seen;
            at = line + 1;
        }
        EXPECT_GE(seen, 1);
        EXPECT_EQ(last, kind.total);
    }

    // The history keeps the file's own bytes: neither the padding nor what follows the
    // contents in the file.
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    ASSERT_EQ(rows[0].files.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[0].files[i].bytesSent, kinds[i].contents) << kinds[i].kind;
    }
}

// A --port that cannot be the device's ends the run at once: with --json as a result
// event like any other ending, and in the history like a refused file.
TEST_F(ServiceBenchTest, APortThatCannotBeTheDevicesIsAResultAndARecord) {
    const fs::path file = FirmwareFile("p.EFM", fwimage::PatternBody(3000, 2));
    const std::string port = WriteBytes("plain-file", Bytes(10, 0)).string();
    const CommandResult result =
        RunCommand({"--json", "--firmware", file.string(), "--port", port, "--wait", "600"},
                   Environment(), 20s);
    ASSERT_TRUE(result.exitedNormally) << "still waiting after 20 s";
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    for (const std::string text : {"\"event\":\"error\"", "not a USB CDC port",
                                   "\"outcome\":\"bad-arguments\",\"status\":2"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].outcome, "bad-arguments");
    EXPECT_EQ(rows[0].status, 2);
    EXPECT_NE(rows[0].failure.find("not a USB CDC port"), std::string::npos) << rows[0].failure;
}

} // namespace
} // namespace clitest
