// The profile as the operator keeps it: the window opens with the profile station.conf holds,
// the picker lists a kind's files in any letter case, and a kind ticked or a file picked is
// remembered for the next session; a profile that cannot be read is never written over.
#include <QAccessible>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include "accessible_driver.h"
#include "station_bench.h"
#include "update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::Kind;

class ProfilePanelTest : public StationBench {
protected:
    fs::path Picks() const { return folder() / "picks"; }

    station::Profile Remembered() {
        QString error;
        const auto profile = station::LoadProfile(station::DefaultProfileFile(), &error);
        EXPECT_TRUE(profile.has_value()) << error.toStdString();
        return profile.value_or(station::Profile{});
    }

    static QString Beside() { return station::DefaultProfileFile() + QStringLiteral(".new"); }

    static void WriteProfileBytes(const QByteArray& bytes) {
        const QString file = station::DefaultProfileFile();
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(out.write(bytes), bytes.size());
    }

    static QByteArray ProfileBytes(const QString& file) {
        QFile in(file);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    // What the status line says about the profile, or empty.
    QString SaidOfProfile() {
        const Interfaces said = FindNamedStarting(
            Window(), QStringLiteral("The profile could not be read"), QAccessible::StaticText);
        return said.empty() ? QString() : NameOf(said.front());
    }
};

// The names of the files a picker lists.
QStringList Listed(QAccessibleInterface* picker) {
    QStringList names;
    for (QAccessibleInterface* object : Descendants(picker)) {
        if (object->role() == QAccessible::ListItem || object->role() == QAccessible::Cell ||
            object->role() == QAccessible::TreeItem) {
            names << NameOf(object);
        }
    }
    return names;
}

TEST_F(ProfilePanelTest, APickedFileAndATickedKindAreRememberedAndThePickerIgnoresLetterCase) {
    fs::create_directories(Picks());
    for (const char* name : {"fw.efm", "FW2.EFM", "notes.txt", "voice.VOI"}) {
        ASSERT_TRUE(fwimage::WriteFileBytes((Picks() / name).string(), Bytes(10, 0x41)));
    }
    station::Profile profile;
    profile[Kind::Firmware] = {true, QByteArray::fromStdString((Picks() / "FW2.EFM").string())};
    SaveProfile(profile);
    OpenWindow();

    QAccessibleInterface* firmware =
        FindNamed(Window(), QStringLiteral("Firmware"), QAccessible::CheckBox);
    ASSERT_NE(firmware, nullptr);
    EXPECT_TRUE(firmware->state().checked);
    EXPECT_EQ(ValueOf(FindNamed(Window(), QStringLiteral("Firmware file"))).toStdString(),
              (Picks() / "FW2.EFM").string());
    for (const char* kind : {"Voice", "Data Base", "Radar", "WiFi Settings"}) {
        QAccessibleInterface* box =
            FindNamed(Window(), QString::fromLatin1(kind), QAccessible::CheckBox);
        ASSERT_NE(box, nullptr) << kind;
        EXPECT_FALSE(box->state().checked) << kind;
    }

    ASSERT_TRUE(Press(
        FindNamed(Window(), QStringLiteral("Choose the Firmware file"), QAccessible::Button)));
    QAccessibleInterface* picker = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QAccessibleInterface* object : Descendants(ApplicationRoot())) {
            if (object->role() == QAccessible::Dialog && Listed(object).contains("fw.efm")) {
                picker = object;
            }
        }
        return picker != nullptr;
    })) << "no picker lists fw.efm";
    const QStringList listed = Listed(picker);
    EXPECT_TRUE(listed.contains(QStringLiteral("FW2.EFM"))) << listed.join(' ').toStdString();
    EXPECT_FALSE(listed.contains(QStringLiteral("notes.txt")));
    EXPECT_FALSE(listed.contains(QStringLiteral("voice.VOI")));
    EXPECT_NE(FindNamed(picker, QStringLiteral("Firmware File(*.efm)")), nullptr)
        << "the picker's filter is not the main window's";

    QAccessibleInterface* name = LabelledEdit(picker, QStringLiteral("File name"));
    ASSERT_NE(name, nullptr);
    name->editableTextInterface()->insertText(0, QStringLiteral("fw.efm"));
    ASSERT_TRUE(Press(FindNamed(picker, QStringLiteral("Open"), QAccessible::Button)));

    const std::string picked = (Picks() / "fw.efm").string();
    ASSERT_TRUE(WaitUntil([&] {
        return ValueOf(FindNamed(Window(), QStringLiteral("Firmware file"))).toStdString() ==
               picked;
    }));
    EXPECT_EQ(Remembered()[Kind::Firmware].path.toStdString(), picked);

    QAccessibleInterface* voice =
        FindNamed(Window(), QStringLiteral("Voice"), QAccessible::CheckBox);
    ASSERT_TRUE(Toggle(voice));
    EXPECT_TRUE(WaitUntil([&] { return Remembered()[Kind::Voice].ticked; }));
    EXPECT_TRUE(Remembered()[Kind::Firmware].ticked);
}

// A profile as a text editor may leave it is read. One that cannot be read is left byte for
// byte: the status line says why and where the changes go, and a tick is saved beside it.
TEST_F(ProfilePanelTest, AProfileThatCannotBeReadIsKeptAndChangesAreSavedBesideIt) {
    const struct {
        const char* name;
        QByteArray written;
        const char* why; // nullptr: the profile is read
    } cases[] = {
        {"CRLF line ends and trailing blanks",
         "fwload-station profile 1\r\nfirmware ticked /bench/fw.EFM \r\nvoice unticked\t\r\n",
         nullptr},
        {"a line not understood", "fwload-station profile 1\nfirmware tickd /bench/fw.EFM\n",
         "line 2 is not understood"},
        {"a NUL byte in a path", "fwload-station profile 1\nfirmware ticked /bench/fw.EFM%00.txt\n",
         "line 2: the firmware path holds a NUL byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteProfileBytes(c.written);
        QFile::remove(Beside());
        OpenWindow();
        QAccessibleInterface* firmware =
            FindNamed(Window(), QStringLiteral("Firmware"), QAccessible::CheckBox);
        QAccessibleInterface* voice =
            FindNamed(Window(), QStringLiteral("Voice"), QAccessible::CheckBox);
        ASSERT_NE(firmware, nullptr);
        ASSERT_NE(voice, nullptr);

        if (c.why == nullptr) {
            EXPECT_TRUE(firmware->state().checked);
            EXPECT_EQ(ValueOf(FindNamed(Window(), QStringLiteral("Firmware file"))).toStdString(),
                      "/bench/fw.EFM");
            EXPECT_EQ(SaidOfProfile().toStdString(), "");
            ASSERT_TRUE(Toggle(voice));
            EXPECT_TRUE(WaitUntil([&] { return Remembered()[Kind::Voice].ticked; }));
            EXPECT_EQ(Remembered()[Kind::Firmware].path.toStdString(), "/bench/fw.EFM");
            EXPECT_FALSE(QFile::exists(Beside()));
            continue;
        }

        const QString said = SaidOfProfile();
        EXPECT_TRUE(said.contains(QString::fromLatin1(c.why)) &&
                    said.contains(QStringLiteral("kept as it is")) && said.contains(Beside()))
            << said.toStdString();
        EXPECT_FALSE(firmware->state().checked);
        ASSERT_TRUE(Toggle(voice));
        ASSERT_TRUE(WaitUntil([&] {
            return QFile::exists(Beside()) ||
                   ProfileBytes(station::DefaultProfileFile()) != c.written;
        }));
        EXPECT_EQ(ProfileBytes(station::DefaultProfileFile()).toStdString(),
                  c.written.toStdString());
        QString error;
        const auto saved = station::LoadProfile(Beside(), &error);
        ASSERT_TRUE(saved.has_value()) << error.toStdString();
        EXPECT_TRUE((*saved)[Kind::Voice].ticked);
        // Said again once saved, so that the operator sees where the tick went.
        EXPECT_TRUE(SaidOfProfile().contains(Beside())) << SaidOfProfile().toStdString();
    }
}

} // namespace
} // namespace stationtest
