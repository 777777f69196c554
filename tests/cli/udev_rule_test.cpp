// fwload --udev-rule against the real fwload-sim: the rule for the device's USB ids as the
// port's udev record gives them (a record of the test's own, named by FWLOAD_UDEV_RECORD, or
// the real udev, which knows no USB ids for a pseudo-terminal), and a clear refusal when
// there are none.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <algorithm>
#include <cctype>
#include <string_view>
#include <sstream>

#include "cli_test_support.h"
#include "sample_udev_rule.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;

struct UdevRuleCase {
    const char* name;
    bool ownRecord;     // false: the real udev is asked about the pseudo-terminal
    const char* record; // KEY=VALUE lines of the test's record; nullptr: there is none
    int status;
    const char* vendor; // the ids the rule must name, when status is 0
    const char* product;
    const char* stderrText; // when status is not 0
};

const UdevRuleCase kUdevRuleCases[] = {
    {"USB ids", true, "ID_BUS=usb\nID_VENDOR_ID=1a2b\nID_MODEL_ID=0c3d\nID_SERIAL_SHORT=7\n", 0,
     "1a2b", "0c3d", nullptr},
    {"upper-case ids are written as sysfs shows them", true,
     "ID_VENDOR_ID=ABCD\nID_MODEL_ID=00eF\n", 0, "abcd", "00ef", nullptr},
    {"a pseudo-terminal, real udev", false, nullptr, 6, nullptr, nullptr,
     "has no USB vendor and product ids"},
    {"no udev record", true, nullptr, 6, nullptr, nullptr, "no record of the port"},
    {"a record without ids", true, "ID_BUS=usb\nID_MM_DEVICE_IGNORE=1\n", 6, nullptr, nullptr,
     "lacks ID_VENDOR_ID and ID_MODEL_ID"},
    {"a vendor only", true, "ID_VENDOR_ID=1234\n", 6, nullptr, nullptr, "lacks ID_VENDOR_ID"},
    {"ids that would write more than an id", true,
     "ID_VENDOR_ID=12\", RUN+=\"/bin/sh\nID_MODEL_ID=5678\n", 6, nullptr, nullptr,
     "lacks ID_VENDOR_ID"},
    {"ids of five digits", true, "ID_VENDOR_ID=12345\nID_MODEL_ID=5678\n", 6, nullptr, nullptr,
     "lacks ID_VENDOR_ID"},
};

class UdevRuleTest : public CommandTest {};

TEST_F(UdevRuleTest, PrintsTheRuleForTheDevicesUsbIdsOrSaysWhyNot) {
    auto& device = StartDevice("dev", {});
    for (const UdevRuleCase& c : kUdevRuleCases) {
        SCOPED_TRACE(c.name);
        auto environment = Environment();
        if (c.ownRecord) {
            const auto record = folder() / "udev-record";
            std::filesystem::remove(record);
            if (c.record != nullptr) {
                WriteBytes("udev-record", Bytes(c.record, c.record + std::strlen(c.record)));
            }
            environment["FWLOAD_UDEV_RECORD"] = record.string();
        }
        const CommandResult result =
            RunCommand({"--udev-rule", "--wait", "30", "--port", device.slavePath()}, environment);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        if (c.status != 0) {
            // Nothing a pipe into a rules file could take for a rule.
            EXPECT_EQ(result.out, "");
            EXPECT_NE(result.err.find(device.slavePath()), std::string::npos) << result.err;
            EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << result.err;
            continue;
        }
        // Comments and one rule: the output is a rules file as it stands.
        std::istringstream lines(result.out);
        std::vector<std::string> rules;
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with("#") && !line.empty()) {
                rules.push_back(line);
            }
        }
        ASSERT_EQ(rules.size(), 1U) << result.out;
        EXPECT_EQ(rules[0], SampleRuleFor(c.vendor, c.product));
        for (const char* part : {"TAG+=\"uaccess\"", "ENV{ID_MM_DEVICE_IGNORE}=\"1\"",
                                 "GROUP=\"dialout\"", "SUBSYSTEM==\"tty\""}) {
            EXPECT_NE(rules[0].find(part), std::string::npos) << part;
        }
        // The file it is to be installed as is read before logind's uaccess rule (73).
        const std::size_t folder = result.out.find("rules.d/");
        ASSERT_NE(folder, std::string::npos) << result.out;
        const std::size_t digits = folder + std::string_view("rules.d/").size();
        const std::size_t dash = result.out.find('-', digits);
        ASSERT_NE(dash, std::string::npos) << result.out;
        const std::string number = result.out.substr(digits, dash - digits);
        ASSERT_FALSE(number.empty()) << result.out;
        ASSERT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << result.out;
        EXPECT_LT(std::stoi(number), 73);
    }
}

struct ArgumentCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* stderrText;
};

const ArgumentCase kArgumentCases[] = {
    {"with update files", {"--udev-rule", "--firmware", "x.EFM"}, 2, "--udev-rule takes"},
    {"with --probe", {"--probe", "--udev-rule"}, 2, "--udev-rule takes"},
    {"with --check and files",
     {"--udev-rule", "--check", "--firmware", "x.EFM"},
     2,
     "--udev-rule takes"},
    {"with --list", {"--udev-rule", "--list"}, 2, "--udev-rule goes with --wait and --port only"},
    {"with --json", {"--udev-rule", "--json"}, 2, "--udev-rule goes with --wait and --port only"},
    {"no device", {"--udev-rule", "--wait", "1"}, 4, "no device answered within 1 seconds"},
};

TEST_F(UdevRuleTest, RefusesOtherModesAndWaitsNoLongerThanAsked) {
    auto environment = Environment();
    environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
    for (const ArgumentCase& c : kArgumentCases) {
        SCOPED_TRACE(c.name);
        const CommandResult result = RunCommand(c.args, environment, 60s);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find(c.stderrText), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace clitest
