// The bench's policy: the system's file, then the user's, which can only tighten it; a
// value mistyped, or a file that is there but cannot be read, requires signed sets.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "signed_set_maker.h"
#include "trust/policy.h"

namespace {

namespace fs = std::filesystem;
using namespace fwtrust;
using namespace fwtrust_test;

// PolicyFiles must be called while the variable is changed, and the environment is put back before
// anything is checked. The order of the result matters too: the system's file comes first, then
// the user's.
TEST(Policy, TheUsersFileIsUnderXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/home/bench/.cfg", 1);
    const std::vector<std::string> files = PolicyFiles();
    saved != nullptr ? ::setenv("XDG_CONFIG_HOME", before.c_str(), 1)
                     : ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(files, (std::vector<std::string>{"/etc/fwload/policy.conf",
                                               "/home/bench/.cfg/fwload/policy.conf"}));
}

// One state of the two files and the policy it must give. A file that is absent and a file that is
// empty are different states, which is why the contents are optional rather than an empty text.
struct PolicyCase {
    const char* name;
    std::optional<std::string> system; // nullopt: no such file
    std::optional<std::string> user;
    bool requireSigned;
    // "SYSTEM" and "USER" stand for the files' paths.
    std::vector<std::string> warnings;
};

// Lets GoogleTest show a failing case by its name instead of by the struct's bytes.
void PrintTo(const PolicyCase& c, std::ostream* out) {
    *out << c.name;
}

class PolicyTest : public ::testing::TestWithParam<PolicyCase> {};

// Writes the files a case has, puts their real paths into the expected warnings, then reads both
// in the order system, user.
TEST_P(PolicyTest, ReadsTheFilesInTurn) {
    const PolicyCase& c = GetParam();
    ScratchFolder scratch;
    const std::string system = scratch.path() + "/system.conf";
    const std::string user = scratch.path() + "/user.conf";
    // Without contents the file is not made, yet its path is still passed to ReadPolicy, which
    // must take a missing file as no policy and say nothing.
    if (c.system) {
        WriteFile(system, *c.system);
    }
    if (c.user) {
        WriteFile(user, *c.user);
    }
    std::vector<std::string> expected;
    // Taken by value, as the text is changed and the case itself is constant.
    for (std::string warning : c.warnings) {
        // The scratch folder has a new name on each run, so the table cannot hold the paths.
        // "USER:1: unknown setting" becomes the path of user.conf followed by ":1: unknown
        // setting". Only the first place a word is found is replaced.
        for (const auto& [word, path] : {std::pair{"SYSTEM", system}, std::pair{"USER", user}}) {
            if (const std::size_t at = warning.find(word); at != std::string::npos) {
                warning.replace(at, std::string_view(word).size(), path);
            }
        }
        expected.push_back(warning);
    }

    const Policy policy = ReadPolicy({system, user});
    EXPECT_EQ(policy.requireSigned, c.requireSigned);
    // Compared as a whole list: a case without warnings also checks that none is given.
    EXPECT_EQ(policy.warnings, expected);
}

// A folder in a policy file's place: there, but not a file that can be read.
TEST(Policy, APolicyThatCannotBeReadRequiresSignedSets) {
    ScratchFolder scratch;
    // The scratch folder itself is passed as the policy file. A missing file leaves signed sets
    // optional, while a path that exists but cannot be read must not, or a damaged policy would
    // count as none.
    const Policy policy = ReadPolicy({scratch.path()});
    EXPECT_TRUE(policy.requireSigned);
    EXPECT_EQ(policy.warnings, std::vector<std::string>{
                                   "policy " + scratch.path() +
                                   " cannot be read (it is not a regular file); signed sets are "
                                   "required"});
}

INSTANTIATE_TEST_SUITE_P(
    Files, PolicyTest,
    ::testing::Values(
        PolicyCase{"NoFiles", std::nullopt, std::nullopt, false, {}},
        PolicyCase{"SystemRequires", "require-signed = yes\n", std::nullopt, true, {}},
        PolicyCase{"SystemDoesNot", "require-signed = no\n", std::nullopt, false, {}},
        PolicyCase{"CommentsBlankLinesAndCrLf",
                   "# require-signed = yes\n\n   \n\trequire-signed=no\r\n",
                   std::nullopt,
                   false,
                   {}},
        PolicyCase{"AValueMistyped",
                   "\nrequire-signed = yess\n",
                   std::nullopt,
                   true,
                   {"SYSTEM:2: require-signed is \"yess\", neither yes nor no; signed sets are "
                    "required"}},
        PolicyCase{"TheUserCannotLiftTheSystems",
                   "require-signed = yes\n",
                   "require-signed = no\n",
                   true,
                   {}},
        PolicyCase{"TheUserTightens", "require-signed = no\n", "require-signed = yes\n", true, {}},
        PolicyCase{"AnUnknownSetting",
                   std::nullopt,
                   "colour = blue\n",
                   true,
                   {"USER:1: unknown setting \"colour\"; signed sets are required"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
