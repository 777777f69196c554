// The keys a bench trusts: those installed in a keys.d folder and those given for one run;
// a key anyone else could have put or changed there is refused with a warning.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "signed_set_maker.h"
#include "trust/key_ring.h"
#include "trust/minisign.h"

namespace {

namespace fs = std::filesystem;
using namespace fwtrust;
using namespace fwtrust_test;

// Gives a test a fresh maker's key, already installed as a user's key would be. The members are
// set up in the order they stand here: configHome needs scratch, and keysFolder needs configHome,
// so they must not be reordered. When the scene ends, scratch removes the folder with all that was
// made in it.
struct KeyScene {
    ScratchFolder scratch;
    std::string configHome = scratch.path() + "/config";
    // This must be the folder InstallKey makes under configHome; otherwise the ring would be
    // loaded from a place where no key was put.
    std::string keysFolder = configHome + "/fwload/keys.d";
    SigningKey maker;
    std::string installed;

    KeyScene() {
        // The key pair is made outside keys.d, so that the copy InstallKey puts there is the only
        // key file in that folder.
        fs::create_directories(scratch.path() + "/made");
        maker = MakeSigningKey(scratch.path() + "/made", "maker");
        installed = InstallKey(maker, configHome);
    }
};

TEST(KeyRing, AnInstalledKeyIsTrusted) {
    KeyScene scene;
    // The first folder does not exist, and the test expects no warning for it: a bench without
    // that folder is an ordinary one.
    const KeyRing ring = LoadKeyRing({"/nonexistent/keys.d", scene.keysFolder}, {});
    // The text after << is evaluated only when the check fails, and then there is a warning, so
    // front() is not called on an empty list.
    EXPECT_TRUE(ring.warnings.empty()) << ring.warnings.front();
    ASSERT_EQ(ring.keys.size(), 1u);
    EXPECT_EQ(KeyIdText(ring.keys[0].id), scene.maker.id);
    EXPECT_EQ(ring.keys[0].file, scene.installed);
    // Find hands back the address of the entry in the ring itself, not a copy, so the result is
    // good only while the ring lives unchanged.
    EXPECT_EQ(ring.Find(ring.keys[0].id), &ring.keys[0]);
    KeyId other = ring.keys[0].id;
    // One flipped bit makes another id: a key is found by its exact id.
    other[0] ^= 1;
    EXPECT_EQ(ring.Find(other), nullptr);
}

TEST(KeyRing, TheUsersFolderIsUnderXdgConfigHome) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The text is copied because setenv may overwrite what getenv pointed to. After that, saved
    // serves only to tell a variable that was not set from one set to nothing.
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/home/bench/.cfg", 1);
    const std::vector<std::string> folders = TrustedKeyFolders();
    // Put back before the check, so that tests run later in this process see the environment as it
    // was: unset again if it was unset, not set to an empty text.
    saved != nullptr ? ::setenv("XDG_CONFIG_HOME", before.c_str(), 1)
                     : ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(folders,
              (std::vector<std::string>{"/etc/fwload/keys.d", "/home/bench/.cfg/fwload/keys.d"}));
}

// A case is a function rather than a pair of texts because the warning holds paths under the
// scratch folder, which are known only once the scene has been made. The name becomes part of the
// test's name, where GoogleTest takes letters, digits and underscores.
struct KeyCase {
    const char* name;
    // Arranges the scene; returns the warning expected (empty: none, and the key trusted).
    std::function<std::string(KeyScene&, std::vector<std::string>& extraFiles)> arrange;
};

// GoogleTest finds this by the type's namespace and uses it to show a parameter; without it, it
// would print the bytes of the struct.
void PrintTo(const KeyCase& c, std::ostream* out) {
    *out << c.name;
}

class KeyCaseTest : public ::testing::TestWithParam<KeyCase> {};

// Each case starts from a properly installed key and changes the scene before the ring is loaded.
// Either the key is in the ring and nothing is said, or the ring is empty and holds exactly the
// one warning.
TEST_P(KeyCaseTest, TrustsOnlyAKeyNoOneElseCouldHavePlaced) {
    KeyScene scene;
    std::vector<std::string> extraFiles;
    const std::string warning = GetParam().arrange(scene, extraFiles);
    const KeyRing ring = LoadKeyRing({scene.keysFolder}, extraFiles);
    if (warning.empty()) {
        EXPECT_TRUE(ring.warnings.empty()) << ring.warnings.front();
        ASSERT_EQ(ring.keys.size(), 1u);
        EXPECT_EQ(KeyIdText(ring.keys[0].id), scene.maker.id);
    } else {
        // The whole list is compared, so a second warning for the same key fails the test as well.
        EXPECT_EQ(ring.warnings, std::vector<std::string>{warning});
        EXPECT_TRUE(ring.keys.empty());
    }
}

// Sets the mode exactly, as chmod is not subject to the umask. ASSERT_EQ needs a function
// returning void, and on failure it leaves this function only: the calling lambda runs on, with
// the test marked as failed.
void Chmod(const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, KeyCaseTest,
    ::testing::Values(KeyCase{"AKeyFileWritableByOthers",
                              [](KeyScene& s, std::vector<std::string>&) {
                                  // InstallKey leaves the file at 0644; 0666 adds only the write
                                  // bits for group and others, so they alone can be the cause of
                                  // the refusal.
                                  Chmod(s.installed, 0666);
                                  return "key file " + s.installed +
                                         " is writable by others and is not trusted";
                              }},
                      KeyCase{"AKeysFolderWritableByOthers",
                              [](KeyScene& s, std::vector<std::string>&) {
                                  // The file stays at 0644 here. One warning for the folder stands
                                  // for all its keys, as others could swap any file in it.
                                  Chmod(s.keysFolder, 0777);
                                  return "key folder " + s.keysFolder +
                                         " is writable by others; its keys are not trusted";
                              }},
                      // As /tmp is: others can add files there, but not change the user's own.
                      KeyCase{"TheUsersOwnKeyInAStickyFolder",
                              [](KeyScene& s, std::vector<std::string>&) {
                                  // This differs from the case before only by the sticky bit,
                                  // 01000, and the outcome turns from refused to trusted.
                                  Chmod(s.keysFolder, 01777);
                                  return std::string();
                              }},
                      KeyCase{"AKeyForOneRunInAFolderOthersCanWrite",
                              [](KeyScene& s, std::vector<std::string>& extraFiles) {
                                  // The installed key is the same key; left in place, it would be
                                  // in the ring whatever became of the file given for this run.
                                  fs::remove(s.installed);
                                  const std::string shared = s.scratch.path() + "/shared";
                                  fs::create_directories(shared);
                                  // Done after the folder is made, since the umask would have
                                  // taken write bits off the mode at creation.
                                  Chmod(shared, 0777);
                                  fs::copy_file(s.maker.publicKeyFile, shared + "/maker.pub");
                                  extraFiles.push_back(shared + "/maker.pub");
                                  return "key file " + shared +
                                         "/maker.pub is in a folder others can write and is not "
                                         "trusted";
                              }},
                      KeyCase{"AKeyForOneRun",
                              [](KeyScene& s, std::vector<std::string>& extraFiles) {
                                  fs::remove(s.installed);
                                  extraFiles.push_back(s.maker.publicKeyFile);
                                  return std::string();
                              }},
                      KeyCase{"AKeyForOneRunMissing",
                              [](KeyScene& s, std::vector<std::string>& extraFiles) {
                                  fs::remove(s.installed);
                                  // A file named for this run must exist, so its absence is told,
                                  // unlike that of a keys.d folder.
                                  extraFiles.push_back(s.scratch.path() + "/missing.pub");
                                  return "key file " + s.scratch.path() +
                                         "/missing.pub cannot be read: No such file or directory";
                              }},
                      KeyCase{"ASecretKeyInstalledAsPublic",
                              [](KeyScene& s, std::vector<std::string>&) {
                                  // Writing over the installed file keeps its 0644 mode, so the
                                  // refusal comes from its contents and not from who may write it.
                                  WriteFile(s.installed, ReadFile(s.maker.secretKeyFile));
                                  return "key file " + s.installed +
                                         " is not a minisign public key: its key is not the base64 "
                                         "of a "
                                         "minisign public key";
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// minisign names a key by its id as a number, without leading zeros: the messages must name
// it the same, or an operator cannot find the key a set was signed with.
TEST(KeyRing, AKeyIdIsNamedAsMinisignNamesIt) {
    // "Ed", the id 0x000B0C0D0E0F1011 little-endian (its top byte zero), then the key.
    std::string raw = "Ed";
    // The lowest byte comes first. Read back as a number this is 000B0C0D0E0F1011, and dropping
    // three zeros leaves the 13 digits B0C0D0E0F1011: the zero half of the byte 0B goes too, not
    // just the zero byte.
    for (const unsigned char byte : {0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x00}) {
        raw += static_cast<char>(byte);
    }
    // Any 32 bytes do for the key, as nothing is verified with it here. The whole is 2 + 8 + 32 =
    // 42 bytes, which base64 turns into 56 characters without padding.
    raw += std::string(32, '\x01');
    std::string encoded(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL),
                        '\0');
    sodium_bin2base64(encoded.data(), encoded.size(),
                      reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The length libsodium gives counts a closing NUL: 57 for these 56 characters. It is cut off,
    // or it would stand in the key's line before the newline.
    encoded.resize(encoded.find('\0'));
    std::string why;
    const std::optional<fwtrust::PublicKey> key = fwtrust::ParsePublicKey(
        "untrusted comment: minisign public key B0C0D0E0F1011\n" + encoded + "\n", why);
    ASSERT_TRUE(key) << why;
    EXPECT_EQ(fwtrust::KeyIdText(key->id), "B0C0D0E0F1011");
}
