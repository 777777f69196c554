// The service bench's options that do not go together, refused by the fwload command as a
// whole: exit status 2 and why on standard error.
#include <gtest/gtest.h>

#include "service_bench_support.h"

namespace clitest {
namespace {

struct BadArgumentsCase {
    std::vector<std::string> args;
    const char* said;
};

TEST_F(ServiceBenchTest, OptionsThatDoNotGoTogetherAreRefused) {
    const BadArgumentsCase cases[] = {
        {{"--history", "--list"}, "--history and --list do not go together"},
        {{"--limit", "3"}, "--limit goes with --history"},
        {{"--history", "--limit", "0"}, "--limit needs a whole number"},
        {{"--check"}, "--check needs --firmware"},
        {{"--repeat", "--firmware", "x.EFM", "--wait", "5"}, "no --wait"},
        {{"--json"}, "--json needs update files"},
        {{"--list", "--firmware", "x.EFM"}, "--list takes no update files"},
        {{"--no-history"}, "--no-history goes with an update"},
        {{"--files-only", "--firmware", "x.EFM"}, "--files-only goes with --check"},
        {{"--check", "--files-only", "--firmware", "x.EFM", "--port", "/dev/ttyACM0"},
         "--check --files-only takes no --wait or --port"},
    };
    for (const BadArgumentsCase& c : cases) {
        SCOPED_TRACE(c.said);
        const CommandResult result = RunCommand(c.args, Environment());
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace clitest
