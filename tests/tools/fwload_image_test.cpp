// fwload-image gives the updater's verdict on update files: the right words and exit
// status for good files of every kind and for each way a file can be wrong.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "update_file_builder.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind: its exit status and everything it printed.
struct ToolRun {
    int status = -1;
    std::string output;
};

// Runs the tool through the shell, which splits the argument string at spaces, so one string can
// carry several options. Standard error is merged into standard output, so a check finds a message
// whichever stream it went to.
ToolRun RunImageTool(const std::string& arguments) {
    ToolRun run;
    const std::string command = std::string(FWLOAD_IMAGE_PATH) + " " + arguments + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    // Reads to the end of the output before closing the pipe. A line longer than 511 characters
    // arrives in pieces, which the appending joins again.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        run.output += buffer;
    }
    const int status = ::pclose(pipe);
    // pclose returns a wait status, not an exit code. A tool ended by a signal has no exit code
    // and gives -1, which matches none of the expected statuses.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One file and what the tool must say of it. The file name matters as much as the bytes, because
// its extension picks the kind when no option does; the verdict is a piece of text to be found
// anywhere in the output.
struct InfoCase {
    const char* name;
    const char* fileName;
    std::vector<std::uint8_t> bytes;
    const char* kindOption; // empty: told by the extension
    int status;
    const char* verdict;
};

// Takes the announced length apart from the real body size, so a header can disagree with its
// file: Headed(2, 0x300000, 1000, 5000) announces 5000 bytes over a body of 1000.
std::vector<std::uint8_t> Headed(std::uint8_t type, std::uint32_t address, std::size_t body,
                                 std::uint32_t length) {
    return fwimage::BuildUpdateFile({type, address, length}, fwimage::PatternBody(body, 3));
}

// The honest header: the length it announces is the size of the body.
std::vector<std::uint8_t> Headed(std::uint8_t type, std::uint32_t address, std::size_t body) {
    return Headed(type, address, body, static_cast<std::uint32_t>(body));
}

// Copies exactly six characters over the start of the file, so both the text and the file must
// have at least six. The file is taken by value, and the caller's bytes stay as they were.
std::vector<std::uint8_t> WithMagic(std::vector<std::uint8_t> file, const char* magic) {
    std::copy(magic, magic + 6, file.begin());
    return file;
}

class InfoTest : public ::testing::TestWithParam<InfoCase> {};

TEST_P(InfoTest, GivesTheUpdatersVerdictAndExitStatus) {
    const InfoCase& c = GetParam();
    // Each case has a folder of its own, named after it, so cases can share a file name such as
    // voice.voi or wifi.txt without overwriting each other, even when run in parallel.
    const fs::path folder = fs::temp_directory_path() / ("fwload-image-" + std::string(c.name));
    fs::create_directories(folder);
    const fs::path file = folder / c.fileName;
    ASSERT_TRUE(fwimage::WriteFileBytes(file.string(), c.bytes));

    const ToolRun run = RunImageTool("info " + file.string() + " " + c.kindOption);
    EXPECT_EQ(run.status, c.status) << run.output;
    EXPECT_NE(run.output.find(c.verdict), std::string::npos) << run.output;
    fs::remove_all(folder);
}

// Status 0 goes with an accepted file and 1 with a refused one. FirmwareAtAnAddress covers two
// things at once: an extension in capitals, and the non-zero address 0x10000, which selects the
// transfer from an address. DataImageAsFirmware needs --kind because .bin belongs to no kind.
INSTANTIATE_TEST_SUITE_P(
    Files, InfoTest,
    ::testing::Values(
        InfoCase{"Firmware", "firmware.efm", Headed(1, 0, 200000), "", 0, "verdict: accepted"},
        InfoCase{"FirmwareAtAnAddress", "fw.EFM", Headed(1, 0x10000, 5000), "", 0,
                 "transfer: mode 0 (\"u\")"},
        InfoCase{"Voice", "voice.voi", Headed(2, 0x100000, 30000), "", 0, "verdict: accepted"},
        InfoCase{"Database", "database.db", Headed(2, 0x200000, 8192), "", 0, "verdict: accepted"},
        InfoCase{"Radar", "radar.rd", Headed(2, 0x300000, 5000), "", 0, "verdict: accepted"},
        InfoCase{"WifiSettings",
                 "wifi.txt",
                 {'s', 's', 'i', 'd', '=', 'x', '\n'},
                 "",
                 0,
                 "verdict: accepted"},
        InfoCase{"BadMagic", "bad.efm", WithMagic(Headed(1, 0, 100), "DUZED1"), "", 1,
                 "verdict: refused: no update header"},
        InfoCase{"WrongTypeForItsKind", "voice.voi", Headed(1, 0, 100), "", 1,
                 "verdict: refused: type 1 does not match the voice kind"},
        InfoCase{"DataImageAsFirmware", "data.bin", Headed(2, 0, 100), "--kind firmware", 1,
                 "verdict: refused: type 2 does not match the firmware kind"},
        InfoCase{"ShortHeader", "short.db", std::vector<std::uint8_t>(300, 0), "", 1,
                 "verdict: refused: no update header"},
        InfoCase{"BodyShorterThanItsLength", "cut.rd", Headed(2, 0x300000, 1000, 5000), "", 1,
                 "verdict: refused: the file holds fewer body bytes"},
        // Sent, an empty firmware image would fill the whole area with 0xFF.
        InfoCase{"EmptyFirmwareBody", "empty.efm", Headed(1, 0, 0), "", 1,
                 "verdict: refused: the header announces a body of length 0"},
        InfoCase{"EmptyDataBody", "empty.voi", Headed(2, 0x100000, 0), "", 1,
                 "verdict: refused: the header announces a body of length 0"},
        // Bytes after the header do not count when the header announces none.
        InfoCase{"LengthZeroOverABody", "zero.db", Headed(2, 0x200000, 500, 0), "", 1,
                 "verdict: refused: the header announces a body of length 0"},
        InfoCase{
            "EmptyWifiSettings", "wifi.txt", {}, "", 1, "verdict: refused: the file is empty"}),
    [](const auto& info) { return std::string(info.param.name); });

// Status 2 marks a wrong command line, apart from the 1 of a refused file. The path does not exist
// either, yet the complaint expected is the one about the kind.
TEST(InfoCommandLine, UnknownExtensionWithoutKindIsAUsageError) {
    const ToolRun run = RunImageTool("info /nonexistent/file.bin");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("give --kind"), std::string::npos) << run.output;
}

// A file that cannot be read is refused, as the updater refuses it: status 1, not 2.
TEST(InfoCommandLine, AnUnreadableFileIsRefused) {
    // The known extension, here in capitals, settles the kind, so the tool gets as far as trying
    // to read the file.
    const ToolRun run = RunImageTool("info /nonexistent/file.EFM");
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("verdict: refused: the file cannot be read"), std::string::npos)
        << run.output;
}

// A round trip: the file made must equal the test builder's output byte for byte, and info must
// then accept it. No --length is given, so the header has to announce the 3000 bytes of the body.
TEST(MakeCommand, WritesAFileTheUpdaterAccepts) {
    const fs::path folder = fs::temp_directory_path() / "fwload-image-make";
    fs::create_directories(folder);
    const auto body = fwimage::PatternBody(3000, 9);
    ASSERT_TRUE(fwimage::WriteFileBytes((folder / "body").string(), body));
    const fs::path out = folder / "out.rd";
    ASSERT_EQ(RunImageTool("make --type 2 --address 0x7fc000 " + (folder / "body").string() + " " +
                           out.string())
                  .status,
              0);

    std::vector<std::uint8_t> made;
    ASSERT_TRUE(fwimage::ReadFileBytes(out.string(), made));
    EXPECT_EQ(made, fwimage::BuildUpdateFile({2, 0x7FC000, 3000}, body));
    const ToolRun info = RunImageTool("info " + out.string());
    EXPECT_EQ(info.status, 0) << info.output;
    // The address was given in small letters, 0x7fc000; info prints its hexadecimal digits in
    // capitals.
    EXPECT_NE(info.output.find("address: 0x7FC000"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("length: 3000"), std::string::npos) << info.output;
    fs::remove_all(folder);
}

// The two ways to a header that announces no body: a body file with no bytes, and one of 700 bytes
// whose length is overridden with --length 0.
struct RefusedMakeCase {
    const char* name;
    std::size_t bodySize;
    const char* lengthOption; // empty: the body's size
};

void PrintTo(const RefusedMakeCase& c, std::ostream* out) {
    *out << c.name;
}

class MakeRefusalTest : public ::testing::TestWithParam<RefusedMakeCase> {};

// A file the updater would refuse is not made at all.
TEST_P(MakeRefusalTest, MakesNoFileWithAnEmptyBody) {
    const RefusedMakeCase& c = GetParam();
    const fs::path folder =
        fs::temp_directory_path() / ("fwload-image-refuse-" + std::string(c.name));
    fs::create_directories(folder);
    ASSERT_TRUE(
        fwimage::WriteFileBytes((folder / "body").string(), fwimage::PatternBody(c.bodySize, 4)));
    const fs::path out = folder / "out.efm";

    // An empty length option leaves only an extra space in the command, which the shell ignores.
    const ToolRun run = RunImageTool("make --type 1 --address 0 " + std::string(c.lengthOption) +
                                     " " + (folder / "body").string() + " " + out.string());
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("a body of length 0"), std::string::npos) << run.output;
    // The refusal must also leave nothing on disk; a status of 1 beside a half-made file would not
    // do.
    EXPECT_FALSE(fs::exists(out));
    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Bodies, MakeRefusalTest,
                         ::testing::Values(RefusedMakeCase{"EmptyBody", 0, ""},
                                           RefusedMakeCase{"LengthZero", 700, "--length 0"}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
