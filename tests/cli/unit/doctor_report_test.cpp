// What fwload --doctor prints: on a terminal a line an item with its fix under it, names with
// control characters escaped, and a summary; with --json one check event an item, valid UTF-8
// whatever the names hold; and the exit status, which only a failed item makes 1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/doctor/doctor_report.h"

namespace {

using namespace fwcli::doctor;

std::vector<CheckResult> Report() {
    return {
        {"usb-port", "/dev/pts/3", Verdict::Ok, "found /dev/pts/3", "", {}},
        {"port-access",
         "/dev/pts/3",
         Verdict::Warning,
         "root may open any port",
         "Run it as the user.\n  a command",
         {}},
        {"port-holders",
         "/dev/pts/3",
         Verdict::Fail,
         "held by sleep (pid 42)",
         "Close sleep (pid 42).",
         {{42, "sleep"}, {43, std::nullopt}}},
        {"history", std::nullopt, Verdict::Ok, "/h/history.db can be written", "", {}},
    };
}

TEST(DoctorReport, TextHasALineAnItemAndTheFixUnderIt) {
    EXPECT_EQ(DoctorText(Report()), "ok       usb-port       found /dev/pts/3\n"
                                    "warning  port-access    /dev/pts/3: root may open any port\n"
                                    "         fix: Run it as the user.\n"
                                    "                a command\n"
                                    "fail     port-holders   /dev/pts/3: held by sleep (pid 42)\n"
                                    "         fix: Close sleep (pid 42).\n"
                                    "ok       history        /h/history.db can be written\n"
                                    "fwload: 1 check failed, 1 warning\n");
}

TEST(DoctorReport, TextEscapesWhatATerminalWouldObey) {
    const std::string port = "/dev/x\x1b]0;owned\x07\xff";
    const std::vector<CheckResult> results{
        {"port-holders", port, Verdict::Ok, "finding of " + port, "fix\x1b[2J\nnext\rline", {}}};
    const std::string text = DoctorText(results);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/x\\x1b]0;owned\\x07\\xff: finding of /dev/x\\x1b]0;owned"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("fix: fix\\x1b[2J\n              next\\x0dline\n"), std::string::npos)
        << text;
}

TEST(DoctorReport, JsonHasACheckEventAnItem) {
    EXPECT_EQ(
        DoctorJsonLines(Report()),
        R"json({"event":"check","port":"/dev/pts/3","check":"usb-port","result":"ok","finding":"found /dev/pts/3","fix":null}
{"event":"check","port":"/dev/pts/3","check":"port-access","result":"warning","finding":"root may open any port","fix":"Run it as the user.\n  a command"}
{"event":"check","port":"/dev/pts/3","check":"port-holders","result":"fail","finding":"held by sleep (pid 42)","fix":"Close sleep (pid 42).","held_by":[{"pid":42,"name":"sleep"},{"pid":43,"name":null}]}
{"event":"check","port":null,"check":"history","result":"ok","finding":"/h/history.db can be written","fix":null}
)json");
    const std::string odd = DoctorJsonLines(
        {{"usb-port", "/dev/\xff\x1b", Verdict::Ok, "found /dev/\xff\x1b", "", {}}});
    EXPECT_EQ(odd, "{\"event\":\"check\",\"port\":\"/dev/\xEF\xBF\xBD\\u001b\",\"check\":\"usb-"
                   "port\",\"result\":\"ok\",\"finding\":\"found /dev/\xEF\xBF\xBD\\u001b\","
                   "\"fix\":null}\n");
}

TEST(DoctorReport, OnlyAFailedItemMakesTheExitStatusOne) {
    std::vector<CheckResult> results = Report();
    EXPECT_EQ(DoctorExitStatus(results), 1);
    results[2].verdict = Verdict::Warning;
    EXPECT_EQ(DoctorExitStatus(results), 0);
    EXPECT_EQ(DoctorText(results).substr(DoctorText(results).rfind("fwload:")),
              "fwload: no check failed, 2 warnings\n");
    results[1].verdict = results[2].verdict = Verdict::Ok;
    EXPECT_EQ(DoctorText(results).substr(DoctorText(results).rfind("fwload:")),
              "fwload: no check failed\n");
}

} // namespace
