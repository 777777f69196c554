// A set as a maker signs it with minisign, and each way it can be spoiled on its way to the
// bench: the set is refused with its reason, and its files are checked byte for byte.
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "signed_set_maker.h"
#include "transfer/update_kinds.h"
#include "trust/signed_set.h"

namespace {

namespace fs = std::filesystem;
using namespace fwtrust;
using namespace fwtrust_test;

// Longer than the core's reading chunk, so that a file is digested in more than one read.
constexpr std::size_t FIRMWARE_SIZE = (1 << 20) + 1000;

std::string Pattern(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + seed) % 251);
    }
    return bytes;
}

// A maker's key, a stranger's, and a set folder with a firmware and a voice file.
struct Scene {
    ScratchFolder scratch;
    std::string folder = scratch.path() + "/set";
    SigningKey maker;
    SigningKey stranger;
    KeyRing ring;
    std::string manifestPath = folder + "/PX41DN-2.4.1.json";

    Scene() {
        fs::create_directories(folder);
        fs::create_directories(scratch.path() + "/keys");
        maker = MakeSigningKey(scratch.path() + "/keys", "maker");
        stranger = MakeSigningKey(scratch.path() + "/keys", "stranger");
        ring = LoadKeyRing({}, {maker.publicKeyFile});
        WriteFile(folder + "/fw.efm", Pattern(FIRMWARE_SIZE, 1));
        WriteFile(folder + "/voice.voi", Pattern(3000, 2));
    }

    Manifest Good(const std::string& version = "2.4.1") const {
        return ManifestOf(folder, "PX41DN-update", version, {"PX41DN"},
                          {{KIND_FIRMWARE, "fw.efm"}, {KIND_VOICE, "voice.voi"}});
    }
    std::string SignGood(bool legacy = false) const {
        return WriteSignedSet(folder, fs::path(manifestPath).filename(), Good(), maker, legacy);
    }
};

TEST(SignedSet, AGoodSetVerifiesSignedEitherWay) {
    Scene scene;
    for (const bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "legacy signature" : "prehashed signature");
        const std::string path = scene.SignGood(legacy);
        std::string why;
        const std::optional<Signature> signature =
            ParseSignature(ReadFile(SignaturePathOf(path)), why);
        ASSERT_TRUE(signature) << why;
        EXPECT_EQ(signature->prehashed, !legacy);

        const std::optional<SignedSet> set = LoadSignedSet(path, scene.ring, why);
        ASSERT_TRUE(set) << why;
        EXPECT_EQ(set->Title(), "PX41DN-update 2.4.1");
        EXPECT_EQ(set->keyId, scene.maker.id);
        EXPECT_EQ(set->keyFile, scene.maker.publicKeyFile);
        EXPECT_EQ(set->folder, scene.folder);
        ASSERT_EQ(set->manifest.files.size(), 2u);
        EXPECT_EQ(set->PathOf(set->manifest.files[0]), scene.folder + "/fw.efm");
        EXPECT_EQ(set->manifest.files[0].size, FIRMWARE_SIZE);
    }
}

struct LoadRefusal {
    const char* name;
    // Spoils the signed set; returns the refusal expected.
    std::function<std::string(const Scene&)> spoil;
};

void PrintTo(const LoadRefusal& c, std::ostream* out) {
    *out << c.name;
}

// The .minisig's lines, one replaced.
void ReplaceSignatureLine(const std::string& path, int index, const std::string& line) {
    std::string text = ReadFile(path);
    std::size_t start = 0;
    for (int i = 0; i < index; ++i) {
        start = text.find('\n', start) + 1;
    }
    text.replace(start, text.find('\n', start) - start, line);
    WriteFile(path, text);
}

class LoadRefusalTest : public ::testing::TestWithParam<LoadRefusal> {};

TEST_P(LoadRefusalTest, RefusesTheSetWithItsReason) {
    Scene scene;
    scene.SignGood();
    const std::string expected = GetParam().spoil(scene);
    std::string why;
    EXPECT_FALSE(LoadSignedSet(scene.manifestPath, scene.ring, why));
    EXPECT_EQ(why, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Spoiled, LoadRefusalTest,
    ::testing::Values(
        LoadRefusal{"SignedByAnUntrustedKey",
                    [](const Scene& s) {
                        SignManifest(s.stranger, s.manifestPath, "PX41DN-update 2.4.1");
                        return "the set is signed by key " + s.stranger.id +
                               ", which is not trusted here";
                    }},
        LoadRefusal{"TheSignatureOfAnotherManifest",
                    [](const Scene& s) {
                        const std::string other =
                            WriteSignedSet(s.folder, "other.json", s.Good("2.4.2"), s.maker);
                        fs::copy_file(SignaturePathOf(other), SignaturePathOf(s.manifestPath),
                                      fs::copy_options::overwrite_existing);
                        return std::string("the signature does not match the manifest");
                    }},
        LoadRefusal{"TheManifestEditedAfterSigning",
                    [](const Scene& s) {
                        std::string text = ReadFile(s.manifestPath);
                        text.replace(text.find("PX41DN\""), 6, "PX30DN");
                        WriteFile(s.manifestPath, text);
                        return std::string("the signature does not match the manifest");
                    }},
        LoadRefusal{"ReSignedWithAnotherComment",
                    [](const Scene& s) {
                        SignManifest(s.maker, s.manifestPath, "PX41DN-update 9.9.9");
                        return std::string("the signature's trusted comment \"PX41DN-update "
                                           "9.9.9\" does not name the set \"PX41DN-update "
                                           "2.4.1\"");
                    }},
        LoadRefusal{"TheCommentLineEditedByHand",
                    [](const Scene& s) {
                        ReplaceSignatureLine(SignaturePathOf(s.manifestPath), 2,
                                             "trusted comment: PX41DN-update 2.4.2");
                        return std::string(
                            "the signature's trusted comment was changed after signing");
                    }},
        // The maker's signature does not make a manifest that leaves its folder good.
        LoadRefusal{
            "ASignedManifestNamingAFileOutsideItsFolder",
            [](const Scene& s) {
                Manifest manifest = s.Good();
                manifest.files[0].name = "../fw.efm";
                WriteSignedSet(s.folder, fs::path(s.manifestPath).filename(), manifest, s.maker);
                return std::string("the manifest names a file outside its folder: \"../fw.efm\"");
            }},
        LoadRefusal{"TheSignatureMissing",
                    [](const Scene& s) {
                        fs::remove(SignaturePathOf(s.manifestPath));
                        return "the set is not signed: " + SignaturePathOf(s.manifestPath) +
                               " cannot be read: No such file or directory";
                    }},
        LoadRefusal{"TheSignatureNoSignature",
                    [](const Scene& s) {
                        WriteFile(SignaturePathOf(s.manifestPath), ReadFile(s.maker.publicKeyFile));
                        return "the signature " + SignaturePathOf(s.manifestPath) +
                               " is unusable: it is not a minisign signature (an untrusted "
                               "comment, the signature, a trusted comment and its signature)";
                    }},
        LoadRefusal{"TheManifestMissing",
                    [](const Scene& s) {
                        fs::remove(s.manifestPath);
                        return std::string(
                            "the manifest cannot be read: No such file or directory");
                    }},
        // A FIFO in its place must neither hang the reader nor be called an odd error.
        LoadRefusal{"TheManifestAFifo",
                    [](const Scene& s) {
                        fs::remove(s.manifestPath);
                        EXPECT_EQ(::mkfifo(s.manifestPath.c_str(), 0600), 0);
                        return std::string("the manifest cannot be read: it is not a regular file");
                    }},
        LoadRefusal{"TheManifestTooLarge",
                    [](const Scene& s) {
                        WriteFile(s.manifestPath,
                                  ReadFile(s.manifestPath) + std::string(MANIFEST_MAX_BYTES, ' '));
                        SignManifest(s.maker, s.manifestPath, "PX41DN-update 2.4.1");
                        return std::string("the manifest is larger than 65536 bytes");
                    }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FileSpoil {
    const char* name;
    std::function<void(std::string&)> spoil;
    // The refusal, given the spoiled bytes' SHA-256 and the set's; empty: none.
    std::function<std::string(const std::string& sha256, const std::string& expected)> why;
};

void PrintTo(const FileSpoil& c, std::ostream* out) {
    *out << c.name;
}

class SetFileTest : public ::testing::TestWithParam<FileSpoil> {};

// The same verdict on the open file, wherever its position, and on its bytes.
TEST_P(SetFileTest, ChecksTheFileAgainstTheSet) {
    Scene scene;
    std::string why;
    const std::optional<SignedSet> set = LoadSignedSet(scene.SignGood(), scene.ring, why);
    ASSERT_TRUE(set) << why;
    const ManifestFile& firmware = *set->manifest.FileOf(KIND_FIRMWARE);
    std::string bytes = ReadFile(set->PathOf(firmware));
    GetParam().spoil(bytes);
    WriteFile(set->PathOf(firmware), bytes);
    const std::string expected = GetParam().why(Sha256Hex(bytes), firmware.sha256);

    const int fd = ::open(set->PathOf(firmware).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::lseek(fd, 0, SEEK_END), 0);
    const std::optional<std::string> onFile = CheckSetFile(firmware, fd);
    ::close(fd);
    const std::optional<std::string> onBytes = CheckSetBytes(firmware, bytes);
    EXPECT_EQ(onFile.value_or(""), expected);
    EXPECT_EQ(onBytes.value_or(""), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, SetFileTest,
    ::testing::Values(
        FileSpoil{"AsSigned", [](std::string&) {},
                  [](const std::string&, const std::string&) { return std::string(); }},
        FileSpoil{"AByteFlippedInItsLastChunk", [](std::string& b) { b[(1 << 20) + 500] ^= 1; },
                  [](const std::string& sha, const std::string& expected) {
                      return "firmware file fw.efm is not the set's: its SHA-256 is " + sha +
                             "; the set says " + expected;
                  }},
        FileSpoil{"OneByteShort", [](std::string& b) { b.pop_back(); },
                  [](const std::string&, const std::string&) {
                      return "firmware file fw.efm is " + std::to_string(FIRMWARE_SIZE - 1) +
                             " bytes; the set says " + std::to_string(FIRMWARE_SIZE);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
