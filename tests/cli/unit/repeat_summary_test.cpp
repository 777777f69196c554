// What --repeat says when it stops: the count of devices updated and failed, and a line per
// device by port and serial number, on standard error or as a "summary" event.
#include <gtest/gtest.h>

#include <string>

#include "cli/report/repeat_summary.h"

namespace {

TEST(RepeatSummary, NoDeviceYet) {
    const fwcli::RepeatSummary summary;
    EXPECT_EQ(summary.failed(), 0);
    EXPECT_EQ(summary.Text(), "fwload: 0 devices updated, 0 failed\n");
    EXPECT_EQ(summary.Event().Str(), "{\"event\":\"summary\",\"port\":null,\"succeeded\":0,"
                                     "\"failed\":0,\"devices\":[]}");
}

TEST(RepeatSummary, OneUpdatedIsOneDevice) {
    fwcli::RepeatSummary summary;
    summary.Add("/dev/ttyACM0", std::string("SN-1"), 0);
    EXPECT_EQ(summary.Text(), "fwload: 1 device updated, 0 failed\n"
                              "  /dev/ttyACM0             serial SN-1                 updated "
                              "(exit status 0)\n");
}

// A failure and a stop both count as failed; a device without a serial number shows "-" and
// null; a name's escape sequence is shown escaped on a terminal and as text in JSON; a long
// port or serial is never cut.
TEST(RepeatSummary, EachDeviceByPortAndSerial) {
    fwcli::RepeatSummary summary;
    summary.Add("/dev/ttyACM0", std::string("SN-1"), 0);
    summary.Add("/dev/ttyACM1", std::nullopt, 1);
    summary.Add("/dev/ttyACM2", std::string("SN-\x1b[2J"), 0);
    const std::string longPort = "/dev/serial/by-id/usb-Example_PX41DN_Bootloader_0042-if00";
    summary.Add(longPort, std::string(30, 'S'), 130);
    EXPECT_EQ(summary.failed(), 2);
    EXPECT_EQ(summary.Text(),
              "fwload: 2 devices updated, 2 failed\n"
              "  /dev/ttyACM0             serial SN-1                 updated (exit status 0)\n"
              "  /dev/ttyACM1             serial -                    failed (exit status 1)\n"
              "  /dev/ttyACM2             serial SN-\\x1b[2J           updated (exit status 0)\n"
              "  " +
                  longPort + " serial " + std::string(30, 'S') + " stopped (exit status 130)\n");
    EXPECT_EQ(
        summary.Event().Str(),
        "{\"event\":\"summary\",\"port\":null,\"succeeded\":2,\"failed\":2,\"devices\":["
        "{\"port\":\"/dev/ttyACM0\",\"serial\":\"SN-1\",\"outcome\":\"updated\",\"status\":0},"
        "{\"port\":\"/dev/ttyACM1\",\"serial\":null,\"outcome\":\"failed\",\"status\":1},"
        "{\"port\":\"/dev/ttyACM2\",\"serial\":\"SN-\\u001b[2J\",\"outcome\":\"updated\","
        "\"status\":0},"
        "{\"port\":\"" +
            longPort + "\",\"serial\":\"" + std::string(30, 'S') +
            "\",\"outcome\":\"stopped\",\"status\":130}]}");
}

} // namespace
