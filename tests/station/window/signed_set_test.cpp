// The station with signed sets: a set loaded into the profile through its picker and
// verified at once, a device updated from it and its tile naming it, a file changed after
// loading refused by the child before the device hears anything, and a bench whose policy
// requires signed sets arming only a set. The keys and the policy are in the bench's own
// configuration folder; the sets are signed by the real minisign.
#include <QAccessible>
#include <QFile>
#include <gtest/gtest.h>

#include "accessible_driver.h"
#include "signed_set_maker.h"
#include "sim_fixture.h"
#include "station_bench.h"
#include "trust/signed_set.h"
#include "update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::Kind;
using station::Profile;

constexpr int FIRMWARE = static_cast<int>(Kind::Firmware);
constexpr int VOICE = static_cast<int>(Kind::Voice);
constexpr std::uint32_t VOICE_ADDRESS = 0x10000;
const QString SET_TITLE = QStringLiteral("PX41DN-update 2.4.1");

class SignedSetTest : public StationBench {
protected:
    void SetUp() override {
        StationBench::SetUp();
        fs::create_directories(Sets());
        fs::create_directories(folder() / "keys");
        maker_ = fwtrust_test::MakeSigningKey((folder() / "keys").string(), "maker");
        fwtrust_test::InstallKey(maker_, Config());
    }

    std::string Config() const { return (folder() / "config").string(); }
    fs::path Sets() const { return folder() / "sets"; }
    const fwtrust_test::SigningKey& Maker() const { return maker_; }

    // A set of these files (in the sets folder) for the PX41DN, signed by `key`.
    std::string SignedSet(const std::string& fileName,
                          const std::vector<fwtrust_test::SetFile>& files,
                          const fwtrust_test::SigningKey& key) {
        return fwtrust_test::WriteSignedSet(
            Sets().string(), fileName,
            fwtrust_test::ManifestOf(Sets().string(), "PX41DN-update", "2.4.1", {"PX41DN"}, files),
            key);
    }

    void RequireSignedSets() {
        fwtrust_test::WriteFile(Config() + "/fwload/policy.conf", "require-signed = yes\n");
    }

    // Picks the manifest through "Load set...", as the operator does.
    ::testing::AssertionResult LoadSet(const std::string& manifest) {
        if (!Press(FindNamed(Window(), QStringLiteral("Load set..."), QAccessible::Button))) {
            return ::testing::AssertionFailure() << "no Load set... button to press";
        }
        QAccessibleInterface* picker = nullptr;
        QAccessibleInterface* name = nullptr;
        if (!WaitUntil([&] {
                picker = FindNamed(ApplicationRoot(), QStringLiteral("Open"), QAccessible::Dialog);
                name =
                    picker != nullptr ? LabelledEdit(picker, QStringLiteral("File name")) : nullptr;
                return name != nullptr;
            })) {
            return ::testing::AssertionFailure() << "no picker came up";
        }
        name->editableTextInterface()->insertText(0, QString::fromStdString(manifest));
        if (!Press(FindNamed(picker, QStringLiteral("Open"), QAccessible::Button))) {
            return ::testing::AssertionFailure() << "the picker's Open cannot be pressed";
        }
        if (!WaitUntil([&] {
                return FindNamed(ApplicationRoot(), QStringLiteral("Open"), QAccessible::Dialog) ==
                       nullptr;
            })) {
            return ::testing::AssertionFailure() << "the picker stayed up";
        }
        return ::testing::AssertionSuccess();
    }

    // The window's text that starts so; empty when there is none.
    QString Said(const QString& prefix) {
        const Interfaces said = FindNamedStarting(Window(), prefix, QAccessible::StaticText);
        return said.empty() ? QString() : NameOf(said.front());
    }

    QString SignedBy() const {
        return QStringLiteral("Set: %1, signed by %2 (maker.pub)")
            .arg(SET_TITLE, QString::fromStdString(maker_.id));
    }

    // The first run's cell under this header in the history the History button opens;
    // null while it lists no run.
    QAccessibleInterface* NewestHistoryCell(const QString& header) {
        QAccessibleInterface* table =
            FindNamed(ApplicationRoot(), QStringLiteral("Recorded runs"), QAccessible::Table);
        QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
        for (int at = 0; cells != nullptr && cells->rowCount() > 0 && at < cells->columnCount();
             ++at) {
            if (cells->columnDescription(at) == header) {
                return cells->cellAt(0, at);
            }
        }
        return nullptr;
    }

    station::Profile Remembered() {
        QString error;
        const auto profile = station::LoadProfile(station::DefaultProfileFile(), &error);
        EXPECT_TRUE(profile.has_value()) << error.toStdString();
        return profile.value_or(station::Profile{});
    }

private:
    fwtrust_test::SigningKey maker_;
};

// Loaded, a set fills the profile with its files, locked, and says who signed it; a set
// signed by a key not trusted here is not loaded and the panel says why; cleared, the
// files may be chosen by hand again.
TEST_F(SignedSetTest, LoadSetFillsTheProfileAndARefusedSetIsNotLoaded) {
    Firmware("sets/PX41DN.EFM", fwimage::PatternBody(3000, 1));
    Data("sets/PX41DN.VOI", VOICE_ADDRESS, fwimage::PatternBody(500, 2));
    const std::string good =
        SignedSet("update.json", {{FIRMWARE, "PX41DN.EFM"}, {VOICE, "PX41DN.VOI"}}, Maker());
    const auto stranger = fwtrust_test::MakeSigningKey((folder() / "keys").string(), "stranger");
    const std::string strangers = SignedSet("strangers.json", {{FIRMWARE, "PX41DN.EFM"}}, stranger);
    Profile byHand;
    byHand[Kind::Database] = {true, "/bench/Europe.DB"};
    SaveProfile(byHand);
    OpenWindow();

    ASSERT_TRUE(LoadSet(good));
    ASSERT_TRUE(WaitUntil([&] { return Said(QStringLiteral("Set: ")) == SignedBy(); }))
        << Said(QStringLiteral("Set: ")).toStdString();
    const struct {
        const char* caption;
        bool ticked;
        std::string path;
    } rows[] = {
        {"Firmware", true, (Sets() / "PX41DN.EFM").string()},
        {"Voice", true, (Sets() / "PX41DN.VOI").string()},
        {"Data Base", false, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.caption);
        const QString caption = QString::fromLatin1(row.caption);
        QAccessibleInterface* box = FindNamed(Window(), caption, QAccessible::CheckBox);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->state().checked, row.ticked);
        EXPECT_TRUE(box->state().disabled) << "a set's kind can be ticked off";
        EXPECT_EQ(ValueOf(FindNamed(Window(), caption + QStringLiteral(" file"))).toStdString(),
                  row.path);
        EXPECT_FALSE(Press(FindNamed(Window(), QStringLiteral("Choose the %1 file").arg(caption),
                                     QAccessible::Button)))
            << "a set's file can be changed by hand";
    }
    EXPECT_EQ(Remembered().set.toStdString(), good);
    EXPECT_EQ(Remembered()[Kind::Firmware].path.toStdString(), rows[0].path);
    EXPECT_FALSE(Remembered()[Kind::Database].ticked);

    ASSERT_TRUE(LoadSet(strangers));
    ASSERT_TRUE(WaitUntil([&] { return !Said(QStringLiteral("Set not loaded: ")).isEmpty(); }));
    EXPECT_EQ(Said(QStringLiteral("Set not loaded: ")).toStdString(),
              "Set not loaded: " + strangers + ": the set is signed by key " + stranger.id +
                  ", which is not trusted here");
    EXPECT_EQ(Said(QStringLiteral("Set: ")), SignedBy()) << "the loaded set gave way";
    EXPECT_EQ(Remembered().set.toStdString(), good);

    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Clear set"), QAccessible::Button)));
    EXPECT_TRUE(WaitUntil([&] { return Remembered().set.isEmpty(); }));
    EXPECT_EQ(Said(QStringLiteral("Set")).toStdString(), "");
    EXPECT_FALSE(
        FindNamed(Window(), QStringLiteral("Firmware"), QAccessible::CheckBox)->state().disabled);
    EXPECT_TRUE(Remembered()[Kind::Firmware].ticked) << "the set's files went with it";
}

// Armed with a set, a device is updated from it and its tile names the set. A byte of the
// set's file changed afterwards: the next device's child refuses the set before the device
// hears anything, and the tile says why in the trust library's words.
TEST_F(SignedSetTest, ADeviceIsUpdatedFromTheSetAndAFileChangedAfterwardsIsRefused) {
    const Bytes body = fwimage::PatternBody(6000, 3);
    const fs::path firmware = Firmware("sets/PX41DN.EFM", body);
    const std::string manifest = SignedSet("update.json", {{FIRMWARE, "PX41DN.EFM"}}, Maker());
    Profile profile;
    profile.set = QByteArray::fromStdString(manifest);
    SaveProfile(profile);
    Device& first = Plug("first", "0042A1");
    OpenWindow();
    ASSERT_TRUE(Arm());
    EXPECT_EQ(Said(QStringLiteral("Armed with: ")).toStdString(),
              "Armed with: Set PX41DN-update 2.4.1: Firmware PX41DN.EFM");

    ASSERT_TRUE(WaitForTile(first, QStringLiteral("passed")));
    EXPECT_TRUE(SameBytes(Recorded(first, 1), Padded(body, AREA)));
    QAccessibleInterface* tile = Tile(Window(), QString::fromStdString(first.port));
    EXPECT_NE(FindNamed(tile, QStringLiteral("Set ") + SET_TITLE, QAccessible::StaticText),
              nullptr);
    EXPECT_TRUE(DescriptionOf(tile).contains(QStringLiteral("set ") + SET_TITLE))
        << DescriptionOf(tile).toStdString();
    // fwload's history names the run's set, and the key that signed it.
    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("History"), QAccessible::Button)));
    QAccessibleInterface* set = nullptr;
    EXPECT_TRUE(WaitUntil([&] {
        return (set = NewestHistoryCell(QStringLiteral("Set"))) != nullptr;
    })) << "the history has no run with a Set column";
    if (set != nullptr) {
        EXPECT_EQ(NameOf(set), SET_TITLE);
        EXPECT_EQ(DescriptionOf(set).toStdString(),
                  SET_TITLE.toStdString() + ", signed by key " + Maker().id);
    }

    const std::string signed_ = simtest::readFile(firmware);
    std::string changed = signed_;
    changed[2000] = static_cast<char>(changed[2000] ^ 0x01);
    fwtrust_test::WriteFile(firmware.string(), changed);
    const QString why = QString::fromStdString(
        "the set " + manifest + " was refused: firmware file PX41DN.EFM is not the set's: its " +
        "SHA-256 is " + fwtrust::Sha256Hex(changed) + "; the set says " +
        fwtrust::Sha256Hex(signed_));
    Device& second = Plug("second", "0042A2");
    ASSERT_TRUE(WaitForTile(second, QStringLiteral("refused: ")));
    EXPECT_TRUE(TileName(second).endsWith(QStringLiteral(": refused: ") + why))
        << TileName(second).toStdString();
    EXPECT_EQ(WritesReceived(second), 0u) << "the device heard the station";
    EXPECT_EQ(Transfers(second), 0);
    EXPECT_EQ(Transfers(first), 1);

    // Armed again, the check itself refuses the set.
    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Disarm"), QAccessible::Button)));
    ASSERT_TRUE(WaitUntil([&] {
        return FindNamed(Window(), QStringLiteral("Arm"), QAccessible::Button) != nullptr;
    }));
    ASSERT_FALSE(Arm());
    EXPECT_EQ(Said(QStringLiteral("Not armed: ")), QStringLiteral("Not armed: ") + why);
}

// Under a policy that requires signed sets, the window says so, files chosen by hand are
// not armed, and a set is: its children are told to require a set too.
TEST_F(SignedSetTest, UnderThePolicyOnlyASetIsArmed) {
    RequireSignedSets();
    const Bytes body = fwimage::PatternBody(6000, 4);
    const fs::path firmware = Firmware("sets/PX41DN.EFM", body);
    const std::string manifest = SignedSet("update.json", {{FIRMWARE, "PX41DN.EFM"}}, Maker());
    Profile byHand;
    byHand[Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    SaveProfile(byHand);
    Device& device = Plug("device", "0042A1", {"--reply-delay-ms", "20"});
    OpenWindow();
    EXPECT_EQ(Said(QStringLiteral("Policy: ")).toStdString(),
              "Policy: this bench requires signed sets; only a set loaded from a trusted signer "
              "can be armed.");

    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Arm"), QAccessible::Button)));
    ASSERT_TRUE(WaitUntil([&] { return !Said(QStringLiteral("Not armed: ")).isEmpty(); }));
    EXPECT_EQ(Said(QStringLiteral("Not armed: ")).toStdString(),
              "Not armed: this bench requires signed sets; load a set to arm.");
    EXPECT_EQ(FindNamed(Window(), QStringLiteral("Disarm"), QAccessible::Button), nullptr);

    ASSERT_TRUE(LoadSet(manifest));
    ASSERT_TRUE(WaitUntil([&] { return Said(QStringLiteral("Set: ")) == SignedBy(); }));
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(device, QStringLiteral("sending firmware")));
    const pid_t child = ChildFor(device.port);
    ASSERT_GT(child, 0);
    const std::string arguments =
        simtest::readFile(fs::path("/proc") / std::to_string(child) / "cmdline");
    EXPECT_NE(arguments.find(std::string("\0--set\0", 7) + manifest +
                             std::string("\0--require-signed\0", 18)),
              std::string::npos)
        << arguments;
    ASSERT_TRUE(WaitForTile(device, QStringLiteral("passed")));
    EXPECT_TRUE(SameBytes(Recorded(device, 1), Padded(body, AREA)));
}

} // namespace
} // namespace stationtest
