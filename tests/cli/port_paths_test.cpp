// A port's path is bytes: a port the serial-port map names by a path that is not ASCII, or
// not UTF-8 at all, is asked by --list and taken by --port under its exact path.
#include <fstream>
#include <gtest/gtest.h>

#include "cli_test_support.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

struct OddPortName {
    const char* what;
    const char* name;
};

const OddPortName kOddPortNames[] = {
    {"UTF-8 beyond ASCII", "ttyPX-p\xC3\xB6rt"},
    {"not UTF-8", "ttyPX-p\xE9rt"},
};

class PortPathTest : public CommandTest {
protected:
    // The device's pseudo-terminal under a link of that name, the map listing the link.
    std::string ListUnder(const simtest::SimProcess& device, const char* name) {
        const fs::path link = folder() / name;
        fs::remove(link);
        fs::create_symlink(device.slavePath(), link);
        std::ofstream(mapPath(), std::ios::trunc)
            << "\\Device\\USBSER000=" << link.string() << "\n";
        return link.string();
    }
};

TEST_F(PortPathTest, ListAsksAPortByItsExactPath) {
    auto& device = StartDevice("odd", SMALL);
    for (const OddPortName& odd : kOddPortNames) {
        SCOPED_TRACE(odd.what);
        ListUnder(device, odd.name);
        const CommandResult json = RunCommand({"--list", "--json", "--wait", "10"}, Environment());
        EXPECT_EQ(json.status, 0) << json.out << json.err;
        EXPECT_EQ(Count(json.out, "\"answered\":true"), 1U) << json.out;
        EXPECT_NE(json.out.find("\"model\":\"PX41DN\""), std::string::npos) << json.out;
    }
}

TEST_F(PortPathTest, PortFilterTakesAPortByItsExactPath) {
    auto& device = StartDevice("odd", SMALL);
    for (const OddPortName& odd : kOddPortNames) {
        SCOPED_TRACE(odd.what);
        const std::string port = ListUnder(device, odd.name);
        const CommandResult result =
            RunCommand({"--probe", "--json", "--wait", "30", "--port", port}, Environment());
        EXPECT_EQ(result.status, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("\"event\":\"connected\""), std::string::npos) << result.out;
    }
}

} // namespace
} // namespace clitest
