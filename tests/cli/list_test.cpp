// fwload --list against real fwload-sim processes: each USB port and what answers on it,
// and who holds a port that is busy.
#include <gtest/gtest.h>

#include "service_bench_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

TEST_F(ServiceBenchTest, ListShowsEachUsbPortAndWhetherItAnswers) {
    auto& px41 = StartDevice("l1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    auto& other = StartDevice("l2", {"--model", "PX20", "--name", "\\Device\\USBSER001"});
    auto& mute = StartDevice("l3", {"--silent-from", "1", "--name", "\\Device\\USBSER002"});
    // A serial port of another kind is not the device's and is not asked.
    auto& serial = StartDevice("l4", {"--name", "\\Device\\Serial0"});
    const CommandResult text = RunCommand({"--list", "--wait", "3"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(px41.slavePath() + " "), std::string::npos) << text.out;
    for (const auto& [device, said] :
         {std::pair{&px41, "PX41DN"}, std::pair{&other, "other"}, std::pair{&mute, "no answer"}}) {
        const auto line = text.out.find(device->slavePath() + " ");
        ASSERT_NE(line, std::string::npos) << text.out;
        EXPECT_NE(text.out.substr(line, text.out.find('\n', line) - line).find(said),
                  std::string::npos)
            << said << "\n"
            << text.out;
    }
    EXPECT_EQ(text.out.find(serial.slavePath() + " "), std::string::npos) << text.out;

    const CommandResult json = RunCommand({"--list", "--json", "--wait", "3"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_EQ(Count(json.out, "\"event\":\"port\""), 3U) << json.out;
    EXPECT_NE(json.out.find("\"port\":\"" + mute.slavePath() + "\",\"answered\":false"),
              std::string::npos)
        << json.out;
}

// A port another fwload is updating is busy, not silent: --list says so and who holds it,
// and the advice on standard error names the holder instead of blaming ModemManager.
TEST_F(ServiceBenchTest, ListSaysWhoHoldsABusyPort) {
    // Slow answers: the update outlasts both lists.
    auto& device = StartDevice(
        "held", {"--block-size", "256", "--block-count", "512", "--reply-delay-ms", "10"});
    const Bytes body = fwimage::PatternBody(4000, 8);
    CommandProcess updating(Update(FirmwareFile("held.EFM", body), device.slavePath()),
                            Environment(), false);
    ASSERT_TRUE(updating.waitForOutput(
        [](const std::string& out) { return out.find("Firmware file: 10%") != std::string::npos; },
        RUN_LIMIT));
    const std::string holder = "fwload (pid " + std::to_string(updating.pid()) + ")";

    const CommandResult text = RunCommand({"--list", "--wait", "2"}, Environment());
    const auto at = text.out.find(device.slavePath() + " ");
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string line = text.out.substr(at, text.out.find('\n', at) - at);
    EXPECT_NE(line.find("busy"), std::string::npos) << line;
    EXPECT_NE(line.find("held by " + holder), std::string::npos) << line;
    EXPECT_NE(text.err.find("held by " + holder), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("ModemManager"), std::string::npos) << text.err;

    const CommandResult json = RunCommand({"--list", "--json", "--wait", "2"}, Environment());
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_NE(json.out.find("\"answered\":false,\"busy\":true,\"held_by\":[{\"pid\":" +
                            std::to_string(updating.pid()) + ",\"name\":\"fwload\"}]"),
              std::string::npos)
        << json.out;
    // Asking a busy port disturbs nobody.
    const CommandResult updated = updating.finish(RUN_LIMIT);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_TRUE(SameBytes(Recorded("held", 1), WholeArea(body, 256 * 512)));
}

} // namespace
} // namespace clitest
