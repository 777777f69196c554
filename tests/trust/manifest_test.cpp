// A manifest's bytes come from outside: each way they can be wrong is refused with its
// reason, and what WriteManifest writes reads back as it was.
#include <string>

#include <gtest/gtest.h>

#include "transfer/update_kinds.h"
#include "trust/manifest.h"

namespace {

using fwtrust::Manifest;
using fwtrust::ParseManifest;

// A digest of the right form, 64 hex digits, that belongs to no file: parsing checks how a digest
// is written, and these tests read no files.
const std::string SHA(64, 'a');

// A manifest with one firmware file, its "files" list replaced by `files` when given.
std::string ManifestText(const std::string& files = "") {
    // An empty argument means the default list, so a manifest without files is asked for with
    // "[]". The fixed part before the list is 77 bytes long and the whole default text 210; the
    // byte positions expected in the refusals below count on this, so a change of wording here
    // moves them.
    return R"({"name": "PX41DN-update", "version": "2.4.1", "models": ["PX41DN"], "files": )" +
           (files.empty() ? R"([{"kind": "firmware", "file": "fw.efm", "size": 4096, "sha256": ")" +
                                SHA + R"("}])"
                          : files) +
           "}";
}

// One entry of the "files" list. The size is given as text so that a case can write one that is no
// valid size, such as -1. Nothing is escaped: a quote or backslash in an argument would change the
// JSON itself.
std::string FileEntry(const std::string& kind, const std::string& name,
                      const std::string& sha256 = SHA, const std::string& size = "10") {
    return R"({"kind": ")" + kind + R"(", "file": ")" + name + R"(", "size": )" + size +
           R"(, "sha256": ")" + sha256 + R"("})";
}

// Lists within lists: Nested(3) gives "[[[]]]".
std::string Nested(int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Writes a manifest and parses the text again. The values are chosen to be awkward but valid: a
// name with a space, a file in a subfolder with a space in its name, and a size of 0.
TEST(Manifest, AWrittenManifestReadsBackAsItWas) {
    Manifest written;
    written.name = "PX41DN update";
    written.version = "2.4.1";
    written.models = {"PX41DN", "PX42"};
    written.files = {{KIND_FIRMWARE, "fw.efm", 4096, SHA},
                     {KIND_WIFI, "sub/wifi settings.txt", 0, std::string(64, '0')}};
    const std::string text = fwtrust::WriteManifest(written);
    // The text ends with a newline after the closing brace, and the parser has to accept that.
    EXPECT_TRUE(text.ends_with("}\n")) << text;

    std::string why;
    const std::optional<Manifest> read = ParseManifest(text, why);
    ASSERT_TRUE(read) << why << "\n" << text;
    EXPECT_EQ(read->name, written.name);
    EXPECT_EQ(read->version, written.version);
    EXPECT_EQ(read->models, written.models);
    ASSERT_EQ(read->files.size(), 2u);
    EXPECT_EQ(read->files[1].name, "sub/wifi settings.txt");
    EXPECT_EQ(read->files[1].kind, KIND_WIFI);
    EXPECT_EQ(read->files[0].size, 4096u);
    // PX42 is the second model of the list, and PX4 is a mere beginning of both: a model must
    // match as a whole.
    EXPECT_TRUE(read->IsFor("PX42"));
    EXPECT_FALSE(read->IsFor("PX4"));
    // Name and version joined by a space. The name may hold spaces itself, so the version is found
    // as the last word, and for that reason it may hold none.
    EXPECT_EQ(fwtrust::TrustedCommentOf(*read), "PX41DN update 2.4.1");
}

// Files are kept in the order a run sends them, whatever the manifest's order; a digest in
// capitals is the same digest.
TEST(Manifest, FilesAreInSendingOrderAndDigestsInSmallLetters) {
    std::string why;
    // Radar is listed first and voice second; the parsed list has them the other way round. The
    // radar's digest is given as 64 capital B and comes back in small letters, so later
    // comparisons can be plain text comparisons.
    const std::optional<Manifest> read =
        ParseManifest(ManifestText("[" + FileEntry("radar", "r.rd", std::string(64, 'B')) + ", " +
                                   FileEntry("voice", "v.voi") + "]"),
                      why);
    ASSERT_TRUE(read) << why;
    ASSERT_EQ(read->files.size(), 2u);
    EXPECT_EQ(read->files[0].kind, KIND_VOICE);
    EXPECT_EQ(read->files[1].kind, KIND_RADAR);
    EXPECT_EQ(read->files[1].sha256, std::string(64, 'b'));
    ASSERT_NE(read->FileOf(KIND_RADAR), nullptr);
    EXPECT_EQ(read->FileOf(KIND_RADAR)->name, "r.rd");
    // A kind the manifest does not name gives a null pointer, so callers must test the result
    // before using it.
    EXPECT_EQ(read->FileOf(KIND_FIRMWARE), nullptr);
}

// Bytes to parse and the exact reason expected. The bytes are a std::string, as some of them are
// not valid UTF-8.
struct RefusedManifest {
    const char* name;
    std::string bytes;
    std::string why;
};

void PrintTo(const RefusedManifest& c, std::ostream* out) {
    *out << c.name;
}

class ManifestRefusal : public ::testing::TestWithParam<RefusedManifest> {};

// The reason is compared in full, so each input should be wrong in one way only; with two faults
// the outcome would hang on which check the parser makes first.
TEST_P(ManifestRefusal, IsRefusedWithItsReason) {
    std::string why;
    const std::optional<Manifest> manifest = ParseManifest(GetParam().bytes, why);
    EXPECT_FALSE(manifest);
    EXPECT_EQ(why, GetParam().why);
}

// A manifest whose name alone is past the bound.
std::string TooLarge() {
    // The cut after 10 bytes falls just behind {"name": and its opening quote, so the filler
    // becomes the start of the name. The text stays well-formed JSON of 65536 + 210 = 65746 bytes,
    // and its size is what is wrong with it.
    const std::string text = ManifestText();
    return text.substr(0, 10) + std::string(fwtrust::MANIFEST_MAX_BYTES, 'x') + text.substr(10);
}

// Positions in the reasons count from 1. In NotUtf8 the byte E9 follows 13 good bytes and is byte
// 14. In OverlongUtf8, 77 bytes come before the list and 31 more before the name, so C0 is byte
// 109. NotJson ends after 37 bytes and is refused at 38, just past its end. In TwoDocuments the
// first document takes 210 bytes and a space follows, so the second begins at 212. TooDeep puts 8
// lists inside the object and its "files" list, 10 levels where 4 are allowed.
INSTANTIATE_TEST_SUITE_P(
    Bytes, ManifestRefusal,
    ::testing::Values(
        RefusedManifest{"TooLarge", TooLarge(), "the manifest is larger than 65536 bytes"},
        RefusedManifest{"NotUtf8",
                        R"({"name": "caf)"
                        "\xE9"
                        R"(", "version": "1"})",
                        "the manifest is not valid UTF-8 (at byte 14)"},
        // "/" written in two bytes: a decoder that took it would see a path of its own.
        RefusedManifest{"OverlongUtf8",
                        ManifestText("[" +
                                     FileEntry("firmware", "\xC0\xAF"
                                                           "etc") +
                                     "]"),
                        "the manifest is not valid UTF-8 (at byte 109)"},
        RefusedManifest{"NotJson", R"({"name": "PX41DN-update", "version": )",
                        "the manifest is not valid JSON (at byte 38)"},
        RefusedManifest{"TwoDocuments", ManifestText() + " {}",
                        "the manifest is not valid JSON (at byte 212)"},
        RefusedManifest{"NotAnObject", "[]", "the manifest is not a JSON object"},
        RefusedManifest{"TooDeep", ManifestText("[" + Nested(8) + "]"),
                        "the manifest nests deeper than 4 levels"},
        RefusedManifest{"AKeyTwice",
                        ManifestText("[]").substr(0, ManifestText("[]").size() - 1) +
                            R"(, "files": [])" + "}",
                        "the manifest names \"files\" twice"},
        RefusedManifest{"NoModels", R"({"name": "n", "version": "1", "files": []})",
                        "the manifest has no \"models\" list"},
        RefusedManifest{
            "VersionWithASpace",
            R"({"name": "n", "version": "2.4 beta", "models": ["PX41DN"], "files": []})",
            "the manifest's \"version\" holds a space: it is the trusted comment's "
            "last word"},
        RefusedManifest{"NoFiles", ManifestText("[]"), "the manifest names no file"},
        RefusedManifest{"UnknownKind", ManifestText("[" + FileEntry("bootloader", "b.bin") + "]"),
                        "the manifest names an unknown kind \"bootloader\""},
        RefusedManifest{"AKindTwice",
                        ManifestText("[" + FileEntry("voice", "a.voi") + ", " +
                                     FileEntry("voice", "b.voi") + "]"),
                        "the manifest names voice twice"},
        RefusedManifest{"NameLeavesTheFolder",
                        ManifestText("[" + FileEntry("firmware", "sets/../../fw.efm") + "]"),
                        "the manifest names a file outside its folder: \"sets/../../fw.efm\""},
        RefusedManifest{"NameUpOnly", ManifestText("[" + FileEntry("firmware", "..") + "]"),
                        "the manifest names a file outside its folder: \"..\""},
        RefusedManifest{"AbsoluteName",
                        ManifestText("[" + FileEntry("firmware", "/etc/fw.efm") + "]"),
                        "the manifest names a file outside its folder: \"/etc/fw.efm\""},
        RefusedManifest{"ShortDigest",
                        ManifestText("[" + FileEntry("radar", "r.rd", std::string(63, 'a')) + "]"),
                        "the manifest's radar's \"sha256\" is not 64 hex digits"},
        RefusedManifest{"NegativeSize",
                        ManifestText("[" + FileEntry("radar", "r.rd", SHA, "-1") + "]"),
                        "the manifest's radar has no \"size\" of whole bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
