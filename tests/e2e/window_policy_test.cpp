// The window under the bench's policy on signed sets, as fwload's window runs it: a picked
// file reaches the device only when a trusted set in its folder names it, for its kind,
// with its SHA-256 and the device's model. Any other is refused as a bad file is, standard
// error says why, and nothing of the run goes to the device.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/step_points.h"
#include "cli/window/window_admission.h"
#include "sim_fixture.h"
#include "signed_set_maker.h"
#include "transfer/file_admission.h"
#include "transfer_harness.h"
#include "trust/signed_set.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Standard error goes to the file while this lives.
class StandardErrorCapture {
public:
    explicit StandardErrorCapture(const fs::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int descriptor = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(descriptor, STDERR_FILENO);
        ::close(descriptor);
    }
    ~StandardErrorCapture() {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

    // fwload's own lines, without what Qt says of its offscreen platform.
    std::string FwloadLines() const {
        std::fflush(stderr);
        std::istringstream text(simtest::readFile(file_));
        std::string lines;
        for (std::string line; std::getline(text, line);) {
            if (line.starts_with("fwload: ")) {
                lines += line + "\n";
            }
        }
        return lines;
    }

private:
    fs::path file_;
    int saved_ = -1;
};

// What asks for signed sets.
enum class Asks { Nothing, PolicyFile, CommandLine };

struct PolicyCase {
    const char* name;
    Asks signedSets;
    std::vector<int> chosen; // each kind's file picked and ticked
    // The kinds the set beside them names, for the models; none: no set.
    std::vector<int> signedKinds = {};
    std::vector<std::string> setModels = {};
    std::string deviceModel = "PX41DN";
    // The kind the set names each file as; -1: the kind it is picked for.
    int signedAs = -1;
    int changedAfterSigning = -1; // the kind whose file has a byte flipped once signed
    bool signedByAnotherKey = false;
    // The refusing box's second line; empty: the run succeeds.
    std::string refusal = {};
    // Standard error as it must read: {folder} is the files' folder, {sha} the changed
    // file's SHA-256, {signed} the one the set says, {key} the key that signed it.
    std::string said = {};
    int transfersOpened = 0;
    std::vector<std::string> deviceKnobs = {};
};

void PrintTo(const PolicyCase& policyCase, std::ostream* out) {
    *out << policyCase.name;
}

Bytes FileOf(int kind) {
    return kind == KIND_FIRMWARE ? HeadedFile(1, 0, Pattern(3000, 1))
                                 : HeadedFile(2, 0x1000, Pattern(600, 2));
}

std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + by.size())) {
        text.replace(at, mark.size(), by);
    }
    return text;
}

std::string Sha256Of(const fs::path& file) {
    return fwtrust::Sha256Hex(simtest::readFile(file));
}

void FlipAByte(const fs::path& file) {
    std::string bytes = simtest::readFile(file);
    bytes[bytes.size() / 2] ^= 0x01;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

class WindowPolicyTest : public TransferTest {
protected:
    void SetUp() override {
        TransferTest::SetUp();
        configHome_ = Folder() / "config";
        ::setenv("XDG_CONFIG_HOME", configHome_.c_str(), 1);
        fs::create_directories(Folder() / "keys");
        key_ = fwtrust_test::MakeSigningKey((Folder() / "keys").string(), "maker");
        fwtrust_test::InstallKey(key_, configHome_.string());
    }

    void TearDown() override {
        // The dialog first: its worker may still be asking the admission.
        TransferTest::TearDown();
        SetFileAdmission(nullptr);
        admission_.reset();
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // As fwload's window does before it opens.
    void AdmitAsTheWindowDoes(Asks signedSets) {
        if (signedSets == Asks::PolicyFile) {
            std::ofstream(configHome_ / "fwload" / "policy.conf") << "require-signed = yes\n";
        }
        fwcli::Command command;
        command.requireSigned = signedSets == Asks::CommandLine;
        admission_ = fwcli::WindowAdmission(command);
        SetFileAdmission(admission_.get());
    }

    void SignSet(const std::vector<int>& kinds, const std::vector<std::string>& models,
                 const fwtrust_test::SigningKey& key, int signedAs = -1) {
        std::vector<fwtrust_test::SetFile> files;
        for (const int kind : kinds) {
            files.emplace_back(signedAs < 0 ? kind : signedAs, RowOf(kind).fileName);
        }
        fwtrust_test::WriteSignedSet(
            Folder().string(), "set.json",
            fwtrust_test::ManifestOf(Folder().string(), "fw-update", "1.0", models, files), key);
    }

    fs::path configHome_;
    fwtrust_test::SigningKey key_;
    std::unique_ptr<FileAdmission> admission_;
};

class PolicyTableTest : public WindowPolicyTest,
                        public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(PolicyTableTest, FileIsSentOnlyWhenATrustedSetApprovesIt) {
    const PolicyCase& c = GetParam();
    AdmitAsTheWindowDoes(c.signedSets);
    EXPECT_EQ(admission_ != nullptr, c.signedSets != Asks::Nothing);
    for (const int kind : c.chosen) {
        WriteUpdateFile(RowOf(kind).fileName, FileOf(kind));
    }
    std::string said = Replaced(c.said, "{folder}", Folder().string());
    if (!c.signedKinds.empty()) {
        const fwtrust_test::SigningKey key =
            c.signedByAnotherKey
                ? fwtrust_test::MakeSigningKey((Folder() / "keys").string(), "stranger")
                : key_;
        said = Replaced(said, "{key}", key.id);
        SignSet(c.signedKinds, c.setModels, key, c.signedAs);
    }
    if (c.changedAfterSigning >= 0) {
        const fs::path file = Folder() / RowOf(c.changedAfterSigning).fileName;
        said = Replaced(said, "{signed}", Sha256Of(file));
        FlipAByte(file);
        said = Replaced(said, "{sha}", Sha256Of(file));
    }
    std::vector<std::string> knobs{"--model", c.deviceModel,   "--block-size",
                                   "256",     "--block-count", "64"};
    knobs.insert(knobs.end(), c.deviceKnobs.begin(), c.deviceKnobs.end());
    ConnectDevice(knobs);
    for (const int kind : c.chosen) {
        ChooseFile(kind, Folder() / RowOf(kind).fileName);
    }

    std::string stderrText;
    {
        const StandardErrorCapture capture(Folder() / "stderr.txt");
        ASSERT_TRUE(RunDownload());
        stderrText = capture.FwloadLines();
    }
    const std::vector<BoxSeen> boxes =
        c.refusal.empty()
            ? std::vector<BoxSeen>{kSuccessBox}
            : std::vector<BoxSeen>{{"File is not correct !!!!\r\n" + c.refusal, MB_OK}};
    EXPECT_EQ(Boxes(), boxes);
    EXPECT_EQ(stderrText, said);
    EXPECT_EQ(DeviceEvents("open"), c.transfersOpened);
    EXPECT_TRUE(Enabled(IDC_DOWNLOAD));
}

const std::string kNoSet = "No trusted set in its folder names it.";
const std::string kOtherModel = "Its set is not for this device's model.";

INSTANTIATE_TEST_SUITE_P(
    Files, PolicyTableTest,
    ::testing::Values(
        PolicyCase{.name = "ApprovedFileIsSent",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .transfersOpened = 1},
        PolicyCase{.name = "ApprovedFilesOfEveryTickedKindAreSent",
                   .signedSets = Asks::CommandLine,
                   .chosen = {KIND_FIRMWARE, KIND_VOICE},
                   .signedKinds = {KIND_FIRMWARE, KIND_VOICE},
                   .setModels = {"PX41DN"},
                   .transfersOpened = 2},
        PolicyCase{.name = "ByteFlippedAfterSigning",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .changedAfterSigning = KIND_FIRMWARE,
                   .refusal = "It is not the file its set names.",
                   .said = "fwload: firmware file {folder}/update.EFM refused: firmware file "
                           "update.EFM is not the set's: its SHA-256 is {sha}; the set says "
                           "{signed} (set fw-update 1.0)\n"},
        PolicyCase{.name = "FileWithoutASet",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .refusal = kNoSet,
                   .said = "fwload: firmware file {folder}/update.EFM refused: no trusted set in "
                           "{folder} names update.EFM\n"},
        PolicyCase{.name = "SetSignedByAKeyNotTrusted",
                   .signedSets = Asks::CommandLine,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .signedByAnotherKey = true,
                   .refusal = kNoSet,
                   .said = "fwload: firmware file {folder}/update.EFM refused: no trusted set in "
                           "{folder} names update.EFM (1 refused there)\n"
                           "fwload: {folder}/set.json: the set is signed by key {key}, "
                           "which is not trusted here\n"},
        PolicyCase{.name = "SetForAnotherModel",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX30"},
                   .refusal = kOtherModel,
                   .said = "fwload: firmware file {folder}/update.EFM refused: the set fw-update "
                           "1.0 is for PX30, not for this PX41DN\n"},
        // The updater calls every other model "PX41DN" in its shared state: the model is
        // the banner's.
        PolicyCase{.name = "DeviceOfAnotherModel",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .deviceModel = "PX30",
                   .refusal = kOtherModel,
                   .said = "fwload: firmware file {folder}/update.EFM refused: the set fw-update "
                           "1.0 is for PX41DN, not for this PX30\n"},
        // Under the policy the run asks for the model before any kind is sent.
        PolicyCase{.name = "DeviceThatNeverToldItsModel",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .refusal = "The device has not told its model.",
                   .said = "fwload: firmware file {folder}/update.EFM refused: the set fw-update "
                           "1.0 is for PX41DN, and the device has not told its model\n",
                   .deviceKnobs = {"--cut-banner", "18", "--lose-banner-rest", "1000000"}},
        // The first banner came cut before the model's place: the run asks again rather
        // than refuse a firmware for want of the model.
        PolicyCase{.name = "ModelToldOnlyWhenAskedAgain",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .transfersOpened = 1,
                   .deviceKnobs = {"--cut-banner", "12", "--lose-banner-rest", "1"}},
        PolicyCase{.name = "SetNamesItAsAnotherKind",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .signedAs = KIND_VOICE,
                   .refusal = "Its set names it as another kind of file.",
                   .said = "fwload: firmware file {folder}/update.EFM refused: the set fw-update "
                           "1.0 names update.EFM as voice, not firmware\n"},
        PolicyCase{.name = "SetForThatOtherModel",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX30"},
                   .deviceModel = "PX30",
                   .transfersOpened = 1},
        // Not even the approved firmware goes: a device left with half a set.
        PolicyCase{.name = "VoiceNotApproved",
                   .signedSets = Asks::PolicyFile,
                   .chosen = {KIND_FIRMWARE, KIND_VOICE},
                   .signedKinds = {KIND_FIRMWARE},
                   .setModels = {"PX41DN"},
                   .refusal = kNoSet,
                   .said = "fwload: voice file {folder}/update.VOI refused: no trusted set in "
                           "{folder} names update.VOI\n"},
        PolicyCase{.name = "WithoutThePolicyAnUnsignedFileIsSent",
                   .signedSets = Asks::Nothing,
                   .chosen = {KIND_FIRMWARE},
                   .transfersOpened = 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The voice file replaced once the firmware's transfer has begun.
std::atomic<bool> g_replaced{false};
fs::path g_replacement;
fs::path g_voiceFile;

void ReplaceVoiceAtFirstPause(StepPoint point) {
    if (point == StepPoint::PauseStarting && !g_replaced.exchange(true)) {
        fs::rename(g_replacement, g_voiceFile);
    }
}

TEST_F(WindowPolicyTest, WhatIsSentIsWhatWasApprovedWhenItIsLoaded) {
    AdmitAsTheWindowDoes(Asks::PolicyFile);
    WriteUpdateFile(RowOf(KIND_FIRMWARE).fileName, FileOf(KIND_FIRMWARE));
    g_voiceFile = WriteUpdateFile(RowOf(KIND_VOICE).fileName, FileOf(KIND_VOICE));
    SignSet({KIND_FIRMWARE, KIND_VOICE}, {"PX41DN"}, key_);
    g_replacement = Folder() / "replacement";
    fs::copy_file(g_voiceFile, g_replacement);
    FlipAByte(g_replacement);
    g_replaced = false;
    ConnectDevice({"--block-size", "256", "--block-count", "64"});
    ChooseFile(KIND_FIRMWARE, Folder() / RowOf(KIND_FIRMWARE).fileName);
    ChooseFile(KIND_VOICE, g_voiceFile);
    InstallStepHook(&ReplaceVoiceAtFirstPause);

    const StandardErrorCapture capture(Folder() / "stderr.txt");
    ASSERT_TRUE(RunDownload());
    EXPECT_TRUE(g_replaced);
    EXPECT_EQ(Boxes(),
              (std::vector<BoxSeen>{
                  {"File is not correct !!!!\r\nIt is not the file its set names.", MB_OK}}));
    EXPECT_TRUE(
        capture.FwloadLines().starts_with("fwload: voice file " + g_voiceFile.string() +
                                          " refused: voice file update.VOI is not the set's"))
        << capture.FwloadLines();
    // The firmware, approved at the press and as loaded, went; the voice file did not.
    EXPECT_EQ(DeviceEvents("open"), 1);
}

} // namespace
} // namespace e2e
