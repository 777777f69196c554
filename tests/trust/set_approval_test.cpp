// Under the policy a file given by name is sent only when a trusted set in its folder names
// it, with its SHA-256, for the device's model: the sets a folder holds, and the most
// telling reason when none approves.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "signed_set_maker.h"
#include "transfer/update_kinds.h"
#include "trust/signed_set.h"

namespace {

namespace fs = std::filesystem;
using namespace fwtrust;
using namespace fwtrust_test;

// One folder: a set for the PX41DN (firmware and voice), one for the PX42 and PX43
// (firmware only), one by a stranger's key, and a JSON file that is no set.
class SetFolder : public ::testing::Test {
protected:
    // Declared before folder, which is built from its path; the members are set up in this order.
    ScratchFolder scratch;
    std::string folder = scratch.path() + "/sets";
    FolderSets sets;

    // The order counts: ManifestOf reads and hashes the update files, so they are written before
    // it is called, and the sets are loaded last, when the folder is complete.
    void SetUp() override {
        fs::create_directories(folder);
        // The keys are made beside the set folder, not in it, so that it holds just the sets, the
        // files they name and the notes.
        const SigningKey maker = MakeSigningKey(scratch.path(), "maker");
        const SigningKey stranger = MakeSigningKey(scratch.path(), "stranger");
        WriteFile(folder + "/fw.efm", "firmware bytes");
        WriteFile(folder + "/voice.voi", "voice bytes");
        WriteSignedSet(folder, "px41.json",
                       ManifestOf(folder, "PX41DN-update", "2.4.1", {"PX41DN"},
                                  {{KIND_FIRMWARE, "fw.efm"}, {KIND_VOICE, "voice.voi"}}),
                       maker);
        WriteSignedSet(
            folder, "px42.json",
            ManifestOf(folder, "PX42-update", "1.0", {"PX42", "PX43"}, {{KIND_FIRMWARE, "fw.efm"}}),
            maker);
        // Kept for the refusal's text, as the key itself is gone when SetUp returns.
        strangerId = stranger.id;
        WriteSignedSet(folder, "stale.json",
                       ManifestOf(folder, "Stale", "0.1", {"PX41DN"}, {{KIND_VOICE, "voice.voi"}}),
                       stranger);
        WriteFile(folder + "/notes.json", "{}");
        // No key folders, just the maker's key given for this run. The stranger's signature is
        // genuine, so trust in the key is what sets stale.json apart.
        sets = LoadFolderSets(folder, LoadKeyRing({}, {maker.publicKeyFile}));
    }

    std::string strangerId;
};

// Two sets verify and one is refused. notes.json has no signature beside it and shows up in
// neither list, so a stray JSON file is not reported as a bad set. The other tests rely on the
// order checked here.
TEST_F(SetFolder, HoldsTheSetsThatVerifyAndTellsTheOthers) {
    ASSERT_EQ(sets.sets.size(), 2u);
    EXPECT_EQ(sets.sets[0].Title(), "PX41DN-update 2.4.1");
    EXPECT_EQ(sets.sets[1].Title(), "PX42-update 1.0");
    ASSERT_EQ(sets.refusals.size(), 1u);
    EXPECT_EQ(sets.refusals[0], folder + "/stale.json: the set is signed by key " + strangerId +
                                    ", which is not trusted here");
}

TEST_F(SetFolder, ASetIsForItsModelsOnly) {
    ASSERT_EQ(sets.sets.size(), 2u);
    // No value means the set fits the model.
    EXPECT_EQ(CheckSetModel(sets.sets[1], "PX43"), std::nullopt);
    // With value_or, a set wrongly found to fit gives an empty text and a plain failure, instead
    // of reading a value that is not there.
    EXPECT_EQ(CheckSetModel(sets.sets[1], "PX41DN").value_or(""),
              "the set PX42-update 1.0 is for PX42 or PX43, not for this PX41DN");
    EXPECT_EQ(CheckSetModel(sets.sets[0], "").value_or(""),
              "the set PX41DN-update 2.4.1 is for PX41DN, and the device has not told its model");
}

// A file to send and the answer expected. The model has three states: nullopt while it is not
// known yet, which does not stop an approval; an empty text when the device never told it, which
// does; and a name, which must be one of the set's.
struct Approval {
    const char* name;
    int kind;
    const char* file;
    std::optional<std::string> sha256; // nullopt: the file's own
    std::optional<std::string> model;  // nullopt: not known yet
    const char* approvedBy;            // nullptr: none
    std::string why;                   // "FOLDER" stands for the set folder
};

void PrintTo(const Approval& c, std::ostream* out) {
    *out << c.name;
}

// SetFolder is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ApprovalTest : public SetFolder, public ::testing::WithParamInterface<Approval> {};

TEST_P(ApprovalTest, ApprovesOnlyAFileASetNamesForTheModel) {
    const Approval& c = GetParam();
    // The argument of value_or is worked out even when the case brings its own digest, so the file
    // of every case must exist in the folder. That holds for notes.json too, though no set names
    // it.
    const std::string sha256 = c.sha256.value_or(Sha256Hex(ReadFile(folder + "/" + c.file)));
    std::optional<std::string_view> model;
    if (c.model) {
        // A view of the case's own text, which outlives the call.
        model = *c.model;
    }
    // Starts with a text so that an approval is seen to clear it: the approved cases expect an
    // empty reason.
    std::string why = "not cleared";
    const SignedSet* set = SetApproving(sets, c.kind, c.file, sha256, model, why);
    if (c.approvedBy == nullptr) {
        // The title is read only if the check fails, and then set is not null.
        EXPECT_EQ(set, nullptr) << set->Title();
    } else {
        ASSERT_NE(set, nullptr) << why;
        EXPECT_EQ(set->Title(), c.approvedBy);
    }
    std::string expected = c.why;
    // The folder's path is known only at run time; 6 is the length of the word FOLDER.
    if (const std::size_t at = expected.find("FOLDER"); at != std::string::npos) {
        expected.replace(at, 6, folder);
    }
    EXPECT_EQ(why, expected);
}

// Well-formed, but not the digest of the voice file, so the comparison of digests is what refuses
// it.
const std::string OTHER_SHA(64, 'e');

// fw.efm is named by both sets. For a PX43 the first set does not fit, and the search must go on
// to the second instead of stopping there. When no set approves, the reason tells how near one
// came: right file but wrong model, wrong bytes or wrong kind. Only a file that no trusted set
// names gets the general answer, with the number of refused sets, here 1 for stale.json.
INSTANTIATE_TEST_SUITE_P(
    Files, ApprovalTest,
    ::testing::Values(
        Approval{"FirmwareForThePX41DN",
                 KIND_FIRMWARE,
                 "fw.efm",
                 {},
                 "PX41DN",
                 "PX41DN-update 2.4.1",
                 ""},
        // The same file, named by the set for the other models.
        Approval{"FirmwareForThePX43", KIND_FIRMWARE, "fw.efm", {}, "PX43", "PX42-update 1.0", ""},
        Approval{"ModelNotKnownYet",
                 KIND_VOICE,
                 "voice.voi",
                 {},
                 std::nullopt,
                 "PX41DN-update 2.4.1",
                 ""},
        Approval{"ASetForAnotherModel",
                 KIND_VOICE,
                 "voice.voi",
                 {},
                 "PX42",
                 nullptr,
                 "the set PX41DN-update 2.4.1 is for PX41DN, not for this PX42"},
        Approval{"AModelNeverTold",
                 KIND_VOICE,
                 "voice.voi",
                 {},
                 "",
                 nullptr,
                 "the set PX41DN-update 2.4.1 is for PX41DN, and the device has not told its "
                 "model"},
        Approval{"OtherBytes", KIND_VOICE, "voice.voi", OTHER_SHA, "PX41DN", nullptr,
                 "voice file voice.voi is not the set's: its SHA-256 is " + OTHER_SHA +
                     "; the set says " + Sha256Hex("voice bytes") + " (set PX41DN-update 2.4.1)"},
        Approval{"AsAnotherKind",
                 KIND_RADAR,
                 "fw.efm",
                 {},
                 "PX41DN",
                 nullptr,
                 "the set PX41DN-update 2.4.1 names fw.efm as firmware, not radar"},
        Approval{"AFileNoSetNames",
                 KIND_FIRMWARE,
                 "notes.json",
                 {},
                 "PX41DN",
                 nullptr,
                 "no trusted set in FOLDER names notes.json (1 refused there)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
