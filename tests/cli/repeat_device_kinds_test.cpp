// Device after device with --repeat: each device's model and kinds are its own banner's,
// whatever the device before it was and however it went (unplugged, or silent while its
// port stayed listed). What reaches each device is what fwload-sim recorded.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <unistd.h>

#include "cli_test_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

// Each line of the output that is the named event.
std::vector<std::string> EventsNamed(const std::string& out, const std::string& name) {
    std::vector<std::string> events;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"event\":\"" + name + "\"") != std::string::npos) {
            events.push_back(line);
        }
    }
    return events;
}

// The value of a field of an event, as written: "PX41DN" for "model":"PX41DN", 5 for "status":5.
std::string Field(const std::string& event, const std::string& field) {
    const std::string key = "\"" + field + "\":";
    auto at = event.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    if (event[at] == '"') {
        return event.substr(at + 1, event.find('"', at + 1) - at - 1);
    }
    return event.substr(at, event.find_first_of(",}", at) - at);
}

// Whether the process has the file open.
bool HoldsOpen(pid_t pid, const std::string& path) {
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unreadable;
        // A pseudo-terminal whose other side has closed is shown as deleted.
        const std::string target = std::filesystem::read_symlink(entry.path(), unreadable);
        if (target == path || target == path + " (deleted)") {
            return true;
        }
    }
    return false;
}

struct RepeatSwapCase {
    const char* name;
    const char* firstModel;
    const char* secondModel;
    bool lostReply; // the first device falls silent, its port listed, before it is unplugged
};

void PrintTo(const RepeatSwapCase& swap, std::ostream* out) {
    *out << swap.name;
}

class RepeatTest : public CommandTest {
protected:
    // After the updater's answer to the device: SIGTERM then leaves no request unanswered.
    void WaitForAnsweredRequest(const std::string& device) {
        const std::size_t asked = simtest::logLines(DeviceLog(device), "EV identify").size();
        EXPECT_TRUE(simtest::waitFor(
            [&] {
                const std::string log = simtest::readFile(DeviceLog(device));
                const auto request = log.rfind("EV identify");
                return simtest::logLines(DeviceLog(device), "EV identify").size() > asked &&
                       log.find("\nTX ", request) != std::string::npos;
            },
            RUN_LIMIT));
    }

    // The device goes as the case has it: silent with its port listed until the updater has
    // reset the link and asked the port anew (a second "silent"), then unplugged; or
    // unplugged after an answered request. Either way the next device can come.
    void DeviceGoes(const CommandProcess& run, simtest::SimProcess& device, const std::string& name,
                    bool lostReply) {
        if (lostReply) {
            ASSERT_TRUE(simtest::waitFor(
                [&] { return simtest::logLines(DeviceLog(name), "EV silent").size() >= 2; },
                RUN_LIMIT));
            StopDevice(device);
            return;
        }
        WaitForAnsweredRequest(name);
        const std::string port = device.slavePath();
        StopDevice(device);
        // The port-lost teardown closes the port; the next device must not be listed before
        // it, or the scan would take that one for the first and ask it on the old port.
        ASSERT_TRUE(simtest::waitFor([&] { return !HoldsOpen(run.pid(), port); }, RUN_LIMIT));
    }
};

class RepeatDeviceKindsTest : public RepeatTest,
                              public ::testing::WithParamInterface<RepeatSwapCase> {
protected:
    static bool TakesDatabase(const std::string& model) { return model == "PX41DN"; }
};

TEST_P(RepeatDeviceKindsTest, EachDeviceIsReportedAndServedAsItsOwnModel) {
    const RepeatSwapCase& c = GetParam();
    const Bytes firmware = fwimage::PatternBody(3000, 51);
    const Bytes database = fwimage::PatternBody(512, 52);
    const auto firmwareFile = FirmwareFile("swap.EFM", firmware);
    const auto databaseFile =
        WriteBytes("swap.DB", fwimage::BuildUpdateFile({2, 0x10000, 512}, database));
    CommandProcess run({"--repeat", "--json", "--firmware", firmwareFile.string(), "--database",
                        databaseFile.string()},
                       Environment(), false);
    const auto results = [&](std::size_t count) {
        return run.waitForOutput(
            [&](const std::string& out) { return EventsNamed(out, "result").size() == count; },
            RUN_LIMIT);
    };

    // Answers the first three requests, then nothing: the updater resets the link and opens
    // the still listed port anew, which is asked again (a second "silent").
    const std::vector<std::string> fallsSilent = {"--silent-from", "4"};
    auto& first =
        StartDevice("first", With(With(SMALL, {"--model", c.firstModel}),
                                  c.lostReply ? fallsSilent : std::vector<std::string>{}));
    ASSERT_TRUE(results(1)) << run.finish(std::chrono::seconds(5)).err;
    ASSERT_NO_FATAL_FAILURE(DeviceGoes(run, first, "first", c.lostReply));
    // Held, so that the next device comes on another path, as one plugged in that fast
    // would come on another ttyACM number.
    const int heldTerminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);

    auto& second = StartDevice("second", With(SMALL, {"--model", c.secondModel}));
    ASSERT_TRUE(results(2)) << run.finish(std::chrono::seconds(5)).err;
    StopDevice(second);
    ::close(heldTerminal);
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;

    const auto connected = EventsNamed(result.out, "connected");
    const auto ended = EventsNamed(result.out, "result");
    ASSERT_EQ(connected.size(), 2U) << result.out;
    ASSERT_EQ(ended.size(), 2U) << result.out;
    const std::string models[] = {c.firstModel, c.secondModel};
    const std::string devices[] = {"first", "second"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(devices[i]);
        const bool takes = TakesDatabase(models[i]);
        EXPECT_EQ(Field(connected[i], "model"), takes ? "PX41DN" : "other") << result.out;
        // A model without the database is refused before anything is sent to it.
        EXPECT_EQ(Field(ended[i], "status"), takes ? "0" : "5");
        if (takes) {
            EXPECT_TRUE(SameBytes(Recorded(devices[i], 1), WholeArea(firmware, SMALL_AREA)));
            EXPECT_TRUE(SameBytes(Recorded(devices[i], 2), WholeArea(database, 512)));
        }
        EXPECT_EQ(std::filesystem::exists(DeviceOut(devices[i]) / "001.txt"), takes);
        EXPECT_FALSE(std::filesystem::exists(DeviceOut(devices[i]) / "003.txt"));
    }
    EXPECT_NE(result.out.find("\"event\":\"summary\",\"port\":null,\"succeeded\":1,\"failed\":1"),
              std::string::npos)
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, RepeatDeviceKindsTest,
    ::testing::Values(RepeatSwapCase{"PX41DNThenOtherAfterUnplug", "PX41DN", "OTHER1", false},
                      RepeatSwapCase{"OtherThenPX41DNAfterUnplug", "OTHER1", "PX41DN", false},
                      RepeatSwapCase{"PX41DNThenOtherAfterLostReply", "PX41DN", "OTHER1", true},
                      RepeatSwapCase{"OtherThenPX41DNAfterLostReply", "OTHER1", "PX41DN", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Device after device, each with its banners in other pieces: the same PX41DN is never
// refused as another model because its banner came cut; another model, and a device whose
// banners never hold the model's place, never receive the database.
struct BannerPieces {
    const char* name;
    std::vector<std::string> knobs;
    const char* model; // as the connected event names it
};

const BannerPieces kWhole{"whole", {}, "PX41DN"};
const BannerPieces kCutBeforeTheModel{"cut-before", {"--cut-banner", "12"}, "PX41DN"};
const BannerPieces kCutInsideTheModel{"cut-inside", {"--cut-banner", "18"}, "PX41DN"};
const BannerPieces kFirstRestLost{
    "first-rest-lost", {"--cut-banner", "12", "--lose-banner-rest", "1"}, "PX41DN"};
const BannerPieces kNeverWhole{
    "never-whole", {"--cut-banner", "18", "--lose-banner-rest", "1000000"}, "unknown"};
const BannerPieces kOtherModel{"other-model", {"--model", "OTHER1"}, "other"};

struct BannerChain {
    const char* name;
    bool lostReply; // each device falls silent, its port listed, before it is unplugged
    std::vector<BannerPieces> devices;
};

void PrintTo(const BannerChain& chain, std::ostream* out) {
    *out << chain.name;
}

class RepeatBannerTest : public RepeatTest, public ::testing::WithParamInterface<BannerChain> {};

TEST_P(RepeatBannerTest, EachDeviceGetsWhatTheModelItsBannerTellsTakes) {
    const BannerChain& chain = GetParam();
    const Bytes firmware = fwimage::PatternBody(3000, 53);
    const Bytes database = fwimage::PatternBody(512, 54);
    const auto firmwareFile = FirmwareFile("pieces.EFM", firmware);
    const auto databaseFile =
        WriteBytes("pieces.DB", fwimage::BuildUpdateFile({2, 0x10000, 512}, database));
    CommandProcess run({"--repeat", "--json", "--firmware", firmwareFile.string(), "--database",
                        databaseFile.string()},
                       Environment(), false);
    // Held, so that each device comes on a path of its own, as a device plugged in that
    // fast would come on another ttyACM number.
    std::vector<int> heldTerminals;
    for (std::size_t i = 0; i < chain.devices.size(); ++i) {
        const BannerPieces& pieces = chain.devices[i];
        SCOPED_TRACE(pieces.name);
        const std::string name = "device" + std::to_string(i);
        std::vector<std::string> knobs = With(SMALL, pieces.knobs);
        if (chain.lostReply) {
            // The first three requests are answered, whatever the run needs of them.
            knobs = With(knobs, {"--silent-from", "4"});
        }
        auto& device = StartDevice(name, knobs);
        ASSERT_TRUE(run.waitForOutput(
            [&](const std::string& out) { return EventsNamed(out, "result").size() == i + 1; },
            RUN_LIMIT))
            << run.finish(std::chrono::seconds(5)).err;
        ASSERT_NO_FATAL_FAILURE(DeviceGoes(run, device, name, chain.lostReply));
        heldTerminals.push_back(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    for (const int terminal : heldTerminals) {
        ::close(terminal);
    }
    ASSERT_TRUE(result.exitedNormally) << result.err;

    const auto connected = EventsNamed(result.out, "connected");
    const auto ended = EventsNamed(result.out, "result");
    ASSERT_EQ(connected.size(), chain.devices.size()) << result.out;
    ASSERT_EQ(ended.size(), chain.devices.size()) << result.out;
    for (std::size_t i = 0; i < chain.devices.size(); ++i) {
        const BannerPieces& pieces = chain.devices[i];
        SCOPED_TRACE(pieces.name);
        const std::string name = "device" + std::to_string(i);
        const bool takes = std::string(pieces.model) == "PX41DN";
        EXPECT_EQ(Field(connected[i], "model"), pieces.model) << result.out;
        EXPECT_EQ(Field(ended[i], "status"), takes ? "0" : "5") << result.out;
        if (takes) {
            EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(firmware, SMALL_AREA)));
            EXPECT_TRUE(SameBytes(Recorded(name, 2), WholeArea(database, 512)));
        }
        // Nothing at all reaches a device that does not take a kind asked for.
        EXPECT_EQ(std::filesystem::exists(DeviceOut(name) / "001.txt"), takes);
        EXPECT_FALSE(std::filesystem::exists(DeviceOut(name) / "003.txt"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RepeatBannerTest,
    ::testing::Values(BannerChain{"AfterUnplug",
                                  false,
                                  {kCutBeforeTheModel, kWhole, kCutInsideTheModel, kFirstRestLost,
                                   kOtherModel, kNeverWhole, kCutBeforeTheModel}},
                      BannerChain{"AfterLostReply",
                                  true,
                                  {kCutInsideTheModel, kCutBeforeTheModel, kWhole, kOtherModel,
                                   kCutInsideTheModel}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace clitest
