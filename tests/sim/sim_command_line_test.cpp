// The simulator's command line: every option documented, bad ones refused.
#include <gtest/gtest.h>

#include "sim_process.h"

namespace simtest {
namespace {

TEST(SimCommandLine, HelpDocumentsEveryOption) {
    const auto result = runSim({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* option : {"--map",
                               "--name",
                               "--model",
                               "--block-size",
                               "--block-count",
                               "--out",
                               "--log",
                               "--silent-from",
                               "--silent-for",
                               "--reply-delay-ms",
                               "--first-reply-delay-ms",
                               "--split-banner",
                               "--b-after-banner",
                               "--garbage",
                               "--reject-packet",
                               "--reject-times",
                               "--end-after",
                               "--split-geometry",
                               "--ignore",
                               "--vanish-after"}) {
        EXPECT_NE(result.output.find("\n  " + std::string(option) + " "), std::string::npos)
            << option;
    }
}

struct BadArguments {
    std::string name;
    std::vector<std::string> args;
    std::string complaint; // a word the error message must name
};

void PrintTo(const BadArguments& arguments, std::ostream* out) {
    *out << arguments.name;
}

class SimCommandLineRefusal : public ::testing::TestWithParam<BadArguments> {};

TEST_P(SimCommandLineRefusal, ExitsWithUsageErrorNamingTheProblem) {
    const auto result = runSim(GetParam().args);
    EXPECT_EQ(result.exitStatus, 2);
    EXPECT_NE(result.output.find(GetParam().complaint), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimCommandLineRefusal,
    ::testing::Values(
        BadArguments{"NoMap", {}, "--map"},
        BadArguments{"UnknownOption", {"--map", "m", "--bogus"}, "--bogus"},
        BadArguments{"LongModel", {"--map", "m", "--model", "ELEVENCHARS"}, "--model"},
        BadArguments{"ModelWithB", {"--map", "m", "--model", "BX1"}, "--b-after-banner"},
        BadArguments{"WideGeometry", {"--map", "m", "--block-count", "65536"}, "16 bits"},
        BadArguments{"SilentForAlone", {"--map", "m", "--silent-for", "3"}, "--silent-from"},
        BadArguments{"NotANumber", {"--map", "m", "--end-after", "two"}, "whole number"},
        BadArguments{"MissingValue", {"--map", "m", "--block-size"}, "needs"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace simtest
