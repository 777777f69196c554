// A signed set taken into the station's profile: verified with the keys installed for the
// user, its files then the profile's, and a set refused in the trust library's words.
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "signed_set_maker.h"
#include "station/core/station_set.h"

namespace {

namespace fs = std::filesystem;
using station::Kind;
using station::Profile;

constexpr int FIRMWARE = static_cast<int>(Kind::Firmware);
constexpr int VOICE = static_cast<int>(Kind::Voice);

QByteArray Bytes(const std::string& text) {
    return QByteArray::fromStdString(text);
}

// The keys the station trusts are those installed in this test's own configuration folder.
class StationSet : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* was = std::getenv("XDG_CONFIG_HOME")) {
            savedConfig_ = was;
        }
        ::setenv("XDG_CONFIG_HOME", Config().c_str(), 1);
        fs::create_directories(Sets());
        fs::create_directories(Keys());
    }
    void TearDown() override {
        if (savedConfig_) {
            ::setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
    }
    std::string Config() const { return scratch_.path() + "/config"; }
    std::string Sets() const { return scratch_.path() + "/sets"; }
    std::string Keys() const { return scratch_.path() + "/keys"; }

private:
    fwtrust_test::ScratchFolder scratch_;
    std::optional<std::string> savedConfig_;
};

TEST_F(StationSet, ATrustedSetFillsTheProfileAndNamesItsSigner) {
    fwtrust_test::WriteFile(Sets() + "/fw.EFM", std::string(3000, '\x11'));
    fwtrust_test::WriteFile(Sets() + "/v.VOC", std::string(500, '\x22'));
    const auto maker = fwtrust_test::MakeSigningKey(Keys(), "maker");
    const std::string installed = fwtrust_test::InstallKey(maker, Config());
    const std::string manifest = fwtrust_test::WriteSignedSet(
        Sets(), "update.json",
        fwtrust_test::ManifestOf(Sets(), "PX41DN-update", "2.4.1", {"PX41DN"},
                                 {{FIRMWARE, "fw.EFM"}, {VOICE, "v.VOC"}}),
        maker);

    const station::SetLoad load = station::LoadStationSet(Bytes(manifest));
    ASSERT_TRUE(load.set.has_value()) << load.why.toStdString();
    EXPECT_TRUE(load.warnings.isEmpty()) << load.warnings.join("; ").toStdString();
    EXPECT_EQ(load.set->title, "PX41DN-update 2.4.1");
    EXPECT_EQ(load.set->keyId.toStdString(), maker.id);
    EXPECT_EQ(load.set->keyFile.toStdString(), installed);
    EXPECT_EQ(station::SetInWords(*load.set).toStdString(),
              "Set: PX41DN-update 2.4.1, signed by " + maker.id + " (maker.pub)");

    Profile before;
    before[Kind::Firmware] = {false, "/bench/old.EFM"};
    before[Kind::Database] = {true, "/bench/Europe.DB"};
    before[Kind::Wifi] = {false, "/bench/wifi.bin"};
    before.slotNames.insert("usb:1.4", "Left hub");
    const Profile filled = station::ProfileWithSet(before, *load.set);
    EXPECT_EQ(filled.set.toStdString(), manifest);
    const struct {
        Kind kind;
        bool ticked;
        std::string path;
    } rows[] = {
        {Kind::Firmware, true, Sets() + "/fw.EFM"},
        {Kind::Voice, true, Sets() + "/v.VOC"},
        {Kind::Database, false, ""},
        {Kind::Radar, false, ""},
        {Kind::Wifi, false, ""},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(filled[row.kind].ticked, row.ticked) << static_cast<int>(row.kind);
        EXPECT_EQ(filled[row.kind].path.toStdString(), row.path) << static_cast<int>(row.kind);
    }
    EXPECT_EQ(filled.slotNames.value("usb:1.4"), "Left hub");
}

// Refused, a set says why as the trust library words it; a key file others could have
// written is not trusted, and the warning says so beside the refusal.
TEST_F(StationSet, ARefusedSetSaysWhy) {
    fwtrust_test::WriteFile(Sets() + "/fw.EFM", std::string(3000, '\x11'));
    const fwtrust::Manifest manifest = fwtrust_test::ManifestOf(Sets(), "PX41DN-update", "2.4.1",
                                                                {"PX41DN"}, {{FIRMWARE, "fw.EFM"}});
    const auto maker = fwtrust_test::MakeSigningKey(Keys(), "maker");
    const auto stranger = fwtrust_test::MakeSigningKey(Keys(), "stranger");
    const std::string installed = fwtrust_test::InstallKey(maker, Config());
    const std::string strangers =
        fwtrust_test::WriteSignedSet(Sets(), "strangers.json", manifest, stranger);
    const std::string changed =
        fwtrust_test::WriteSignedSet(Sets(), "changed.json", manifest, maker);
    fwtrust_test::WriteFile(changed, fwtrust_test::ReadFile(changed) + " ");
    const std::string unsigned_ = Sets() + "/unsigned.json";
    fwtrust_test::WriteFile(unsigned_, fwtrust::WriteManifest(manifest));

    const struct {
        const char* name;
        QByteArray manifest;
        std::string why;
    } cases[] = {
        {"signed by a key not trusted", Bytes(strangers),
         "the set is signed by key " + stranger.id + ", which is not trusted here"},
        {"changed after signing", Bytes(changed), "the signature does not match the manifest"},
        {"not signed", Bytes(unsigned_),
         "the set is not signed: " + unsigned_ +
             ".minisig cannot be read: No such file or "
             "directory"},
        {"a NUL byte in its path", Bytes(changed) + QByteArray("\0.txt", 5),
         "the set's path holds a NUL byte, which no file's name can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const station::SetLoad load = station::LoadStationSet(c.manifest);
        EXPECT_FALSE(load.set.has_value());
        EXPECT_EQ(load.why.toStdString(), c.why);
    }

    ::chmod(installed.c_str(), 0666);
    const std::string makers = fwtrust_test::WriteSignedSet(Sets(), "makers.json", manifest, maker);
    const station::SetLoad load = station::LoadStationSet(Bytes(makers));
    EXPECT_FALSE(load.set.has_value());
    EXPECT_EQ(load.why.toStdString(),
              "the set is signed by key " + maker.id + ", which is not trusted here");
    EXPECT_EQ(load.warnings.join("; ").toStdString(),
              "key file " + installed + " is writable by others and is not trusted");
}

} // namespace
