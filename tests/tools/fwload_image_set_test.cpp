// fwload-image set writes the manifest a maker signs: run in the set's folder as a maker
// runs it, signed by the real minisign, it loads as a trusted set whose files are the ones
// named; a set it cannot make truthfully is not written at all.
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "signed_set_maker.h"
#include "transfer/update_kinds.h"
#include "trust/signed_set.h"
#include "update_file_builder.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace fwtrust_test;

struct SetRun {
    int status = -1;
    std::string manifest; // its standard output
    std::string errors;
};

// fwload-image set ARGUMENTS in `folder`, its output into folder/set.json as a shell's
// redirection puts it.
SetRun RunSet(const std::string& folder, const std::vector<std::string>& arguments) {
    const std::string manifestPath = folder + "/set.json";
    const std::string errorsPath = folder + "/../errors.txt";
    std::vector<char*> argv{const_cast<char*>(FWLOAD_IMAGE_PATH), const_cast<char*>("set")};
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, manifestPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    SetRun run;
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.errors = "cannot run fwload-image";
        return run;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.manifest = ReadFile(manifestPath);
    run.errors = ReadFile(errorsPath);
    return run;
}

std::vector<std::uint8_t> Headed(std::uint8_t type, std::size_t body) {
    return fwimage::BuildUpdateFile(
        {type, type == 1 ? 0u : 0x100000u, static_cast<std::uint32_t>(body)},
        fwimage::PatternBody(body, type));
}

// A set's folder as a maker has it: a firmware file without the picker's extension, a voice
// file, WiFi settings, and a data image whose kind no name tells.
struct MakerFolder {
    ScratchFolder scratch;
    std::string folder = scratch.path() + "/PX41DN-2.4.1";

    MakerFolder() {
        fs::create_directories(folder);
        fwimage::WriteFileBytes(folder + "/PX41DN.bin", Headed(1, 5000));
        fwimage::WriteFileBytes(folder + "/voice.VOI", Headed(2, 3000));
        fwimage::WriteFileBytes(folder + "/data.bin", Headed(2, 100));
        fwimage::WriteFileBytes(folder + "/wrong.voi", Headed(1, 100));
        WriteFile(folder + "/wifi.txt", "ssid=bench\nchannel=6\n");
    }
};

TEST(SetCommand, WritesAManifestThatSignedLoadsAsATrustedSet) {
    MakerFolder maker;
    const SetRun run =
        RunSet(maker.folder, {"--name", "PX41DN-update", "--version", "2.4.1", "--model", "PX41DN",
                              "--model", "PX42", "wifi.txt", "./PX41DN.bin", "voice.VOI"});
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    // It reads in the order a run sends the files, whatever the order given.
    const std::size_t firmware = run.manifest.find("\"kind\": \"firmware\"");
    const std::size_t voice = run.manifest.find("\"kind\": \"voice\"");
    const std::size_t wifi = run.manifest.find("\"kind\": \"wifi\"");
    EXPECT_TRUE(firmware < voice && voice < wifi && wifi != std::string::npos) << run.manifest;

    const SigningKey key = MakeSigningKey(maker.scratch.path(), "maker");
    const std::string manifestPath = maker.folder + "/set.json";
    SignManifest(key, manifestPath, "PX41DN-update 2.4.1");
    std::string why;
    const std::optional<fwtrust::SignedSet> set =
        fwtrust::LoadSignedSet(manifestPath, fwtrust::LoadKeyRing({}, {key.publicKeyFile}), why);
    ASSERT_TRUE(set) << why << "\n" << run.manifest;
    EXPECT_EQ(set->manifest.models, (std::vector<std::string>{"PX41DN", "PX42"}));
    // Each under its name in the folder, a leading "./" dropped.
    const std::vector<std::pair<int, std::string>> expected{
        {KIND_FIRMWARE, "PX41DN.bin"}, {KIND_VOICE, "voice.VOI"}, {KIND_WIFI, "wifi.txt"}};
    ASSERT_EQ(set->manifest.files.size(), expected.size()) << run.manifest;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const fwtrust::ManifestFile& file = set->manifest.files[i];
        EXPECT_EQ(file.kind, expected[i].first) << file.name;
        EXPECT_EQ(file.name, expected[i].second);
        EXPECT_EQ(fwtrust::CheckSetBytes(file, ReadFile(set->PathOf(file))), std::nullopt);
    }
}

struct SetRefusal {
    const char* name;
    std::vector<std::string> files; // "FOLDER" stands for the set's folder
    int status;
    std::string error; // the line on standard error, after "fwload-image: "
};

void PrintTo(const SetRefusal& c, std::ostream* out) {
    *out << c.name;
}

class SetRefusalTest : public ::testing::TestWithParam<SetRefusal> {};

TEST_P(SetRefusalTest, WritesNoManifest) {
    MakerFolder maker;
    std::vector<std::string> arguments{"--name", "PX41DN-update", "--version",
                                       "2.4.1",  "--model",       "PX41DN"};
    std::string error = GetParam().error;
    for (std::string file : GetParam().files) {
        for (std::string* text : {&file, &error}) {
            if (const std::size_t at = text->find("FOLDER"); at != std::string::npos) {
                text->replace(at, 6, maker.folder);
            }
        }
        arguments.push_back(file);
    }
    const SetRun run = RunSet(maker.folder, arguments);
    EXPECT_EQ(run.status, GetParam().status);
    EXPECT_EQ(run.errors, "fwload-image: " + error + "; no manifest was written\n");
    EXPECT_EQ(run.manifest, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetRefusalTest,
    ::testing::Values(
        SetRefusal{"AnAbsoluteName",
                   {"FOLDER/voice.VOI"},
                   2,
                   "FOLDER/voice.VOI: a set names its files relative to its manifest's folder, "
                   "without \"..\"; run fwload-image set in the folder the manifest goes to"},
        SetRefusal{"ANameOutsideTheFolder",
                   {"voice.VOI", "../PX41DN-2.4.1/wifi.txt"},
                   2,
                   "../PX41DN-2.4.1/wifi.txt: a set names its files relative to its manifest's "
                   "folder, without \"..\"; run fwload-image set in the folder the manifest "
                   "goes to"},
        SetRefusal{"TwoOfAKind",
                   {"voice.VOI", "wrong.voi"},
                   2,
                   "voice.VOI and wrong.voi are both voice files; a set holds one file of each "
                   "kind"},
        SetRefusal{"AKindNoNameTells",
                   {"data.bin"},
                   2,
                   "data.bin: cannot tell its kind: name the file with its kind's extension "
                   "(.EFM, .VOI, .DB, .RD or .txt)"},
        SetRefusal{"AFileTheUpdaterRefuses",
                   {"wrong.voi"},
                   1,
                   "wrong.voi: refused: type 1 does not match the voice kind (needs 2)"},
        SetRefusal{"AFileMissing",
                   {"voice.VOI", "radar.rd"},
                   1,
                   "radar.rd: refused: the file cannot be read"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bench would refuse the manifest: it is not written.
TEST(SetCommand, WritesNoManifestTheBenchWouldRefuse) {
    MakerFolder maker;
    const SetRun run = RunSet(maker.folder, {"--name", "PX41DN-update", "--version", "2.4 beta",
                                             "--model", "PX41DN", "voice.VOI"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.errors, "fwload-image: the manifest's \"version\" holds a space: it is the "
                          "trusted comment's last word; no manifest was written\n");
    EXPECT_EQ(run.manifest, "");
}

} // namespace
