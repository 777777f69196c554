// The profile as the operator keeps it: the window opens with the profile station.conf holds,
// the picker lists a kind's files in any letter case, and a kind ticked or a file picked is
// remembered for the next session.
#include <QAccessible>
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

// The edit a label names, as a screen reader finds it by its label.
QAccessibleInterface* LabelledEdit(QAccessibleInterface* root, const QString& label) {
    for (QAccessibleInterface* object : Descendants(root)) {
        if (object->role() != QAccessible::EditableText) {
            continue;
        }
        for (const auto& [related, relation] : object->relations(QAccessible::Label)) {
            if (NameOf(related).remove(QChar(u'&')).contains(label)) {
                return object;
            }
        }
    }
    return nullptr;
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

} // namespace
} // namespace stationtest
