// The udev rule --udev-rule prints for a port's udev record: the ids as udev compares them,
// the same grant as the sample rule we ship, and no rule at all for ids that are not four hex
// digits (nothing else from a record may reach a rules file).
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/ports/udev_rule.h"
#include "tests/cli/sample_udev_rule.h"

namespace {

struct RuleCase {
    const char* what;
    fwlinux::UdevProperties record;
    const char* vendor; // nullptr: no rule
    const char* product;
};

const RuleCase kRuleCases[] = {
    {"a USB record",
     {{"ID_BUS", "usb"},
      {"ID_VENDOR_ID", "1a2b"},
      {"ID_MODEL_ID", "0c3d"},
      {"ID_SERIAL_SHORT", "7"}},
     "1a2b",
     "0c3d"},
    {"upper case, lowered as sysfs shows ids",
     {{"ID_VENDOR_ID", "ABCD"}, {"ID_MODEL_ID", "00eF"}},
     "abcd",
     "00ef"},
    {"no ids", {{"ID_BUS", "usb"}}, nullptr, nullptr},
    {"a vendor only", {{"ID_VENDOR_ID", "1234"}}, nullptr, nullptr},
    {"a product only", {{"ID_MODEL_ID", "1234"}}, nullptr, nullptr},
    {"three digits", {{"ID_VENDOR_ID", "123"}, {"ID_MODEL_ID", "5678"}}, nullptr, nullptr},
    {"five digits", {{"ID_VENDOR_ID", "12345"}, {"ID_MODEL_ID", "5678"}}, nullptr, nullptr},
    {"empty", {{"ID_VENDOR_ID", ""}, {"ID_MODEL_ID", "5678"}}, nullptr, nullptr},
    {"not hex", {{"ID_VENDOR_ID", "12g4"}, {"ID_MODEL_ID", "5678"}}, nullptr, nullptr},
    {"with 0x", {{"ID_VENDOR_ID", "0x12"}, {"ID_MODEL_ID", "5678"}}, nullptr, nullptr},
    {"a space", {{"ID_VENDOR_ID", "1234"}, {"ID_MODEL_ID", "56 8"}}, nullptr, nullptr},
    {"a quote that would end the match",
     {{"ID_VENDOR_ID", "12\"4"}, {"ID_MODEL_ID", "5678"}},
     nullptr,
     nullptr},
    {"a rule of its own after the id",
     {{"ID_VENDOR_ID", "1234\", RUN+=\"/bin/sh"}, {"ID_MODEL_ID", "5678"}},
     nullptr,
     nullptr},
    {"a line break", {{"ID_VENDOR_ID", "1234"}, {"ID_MODEL_ID", "567\n"}}, nullptr, nullptr},
    {"a byte beyond ASCII",
     {{"ID_VENDOR_ID", "123\xC3"}, {"ID_MODEL_ID", "5678"}},
     nullptr,
     nullptr},
};

TEST(UdevRuleFor, TheRuleForValidIdsAndNoneForAnythingElse) {
    for (const RuleCase& c : kRuleCases) {
        SCOPED_TRACE(c.what);
        const std::optional<std::string> text = fwcli::UdevRuleFor(c.record);
        if (c.vendor == nullptr) {
            EXPECT_EQ(text, std::nullopt);
            continue;
        }
        ASSERT_TRUE(text.has_value());
        ASSERT_TRUE(text->ends_with("\n"));
        // Comments, then one rule: a rules file as it stands.
        std::istringstream lines(*text);
        std::vector<std::string> rules;
        for (std::string line; std::getline(lines, line);) {
            EXPECT_FALSE(line.empty());
            if (!line.starts_with("#")) {
                rules.push_back(line);
            }
        }
        ASSERT_EQ(rules.size(), 1U) << *text;
        EXPECT_EQ(rules[0], clitest::SampleRuleFor(c.vendor, c.product));
        // How to install it names the file it belongs in.
        EXPECT_NE(text->find(std::string("sudo tee ") + fwcli::UDEV_RULE_FILE + "\n"),
                  std::string::npos)
            << *text;
    }
}

// logind turns the uaccess tag into the seat user's access in its rule 73: a rule read
// later sets the tag too late.
TEST(UdevRuleFor, ItsFileIsReadBeforeLogindsSeatRule) {
    const std::string file = fwcli::UDEV_RULE_FILE;
    const std::string folder = "/etc/udev/rules.d/";
    ASSERT_TRUE(file.starts_with(folder)) << file;
    ASSERT_TRUE(file.ends_with(".rules")) << file;
    const std::string name = file.substr(folder.size());
    const std::size_t dash = name.find('-');
    ASSERT_NE(dash, std::string::npos) << name;
    EXPECT_LT(std::stoi(name.substr(0, dash)), 73) << name;
}

} // namespace
