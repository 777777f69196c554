// A day at the bench through the real window, read and driven as a screen reader does:
// a device swapped into a slot, one pulled mid-run, a retry, eight at once. Real fwload
// children, real fwload-sim devices.
#include <QAccessible>
#include <gtest/gtest.h>

#include "accessible_driver.h"
#include "sim_fixture.h"
#include "station_bench.h"
#include "update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::Kind;
using station::Profile;

Profile FirmwareOnly(const fs::path& firmware) {
    Profile profile;
    profile[Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    return profile;
}

class BenchScenarioTest : public StationBench {
protected:
    // The slot's tile, found by the slot's label alone (its device may have gone).
    QAccessibleInterface* SlotTile(const Device& device) {
        const QString label = SlotLabel(device);
        for (QAccessibleInterface* object : Descendants(Window())) {
            const QString name = NameOf(object);
            if (object->role() == QAccessible::Grouping &&
                (name.startsWith(label + QStringLiteral(", ")) ||
                 name.startsWith(label + QStringLiteral(": ")))) {
                return object;
            }
        }
        return nullptr;
    }
    QString SlotTileName(const Device& device) { return NameOf(SlotTile(device)); }
    QString TileName(const Device& device) {
        return stationtest::TileName(Window(), QString::fromStdString(device.port));
    }

    bool SlotSays(const Device& device, const QString& words,
                  std::chrono::seconds limit = std::chrono::seconds(120)) {
        return WaitUntil([&] { return SlotTileName(device).contains(words); }, limit);
    }

    // Whether a text (a label) under the object says exactly this.
    static bool Shows(QAccessibleInterface* object, const QString& text) {
        return object != nullptr && FindNamed(object, text, QAccessible::StaticText) != nullptr;
    }

    bool WindowSays(const QString& text) {
        return WaitUntil([&] { return Shows(Window(), text); }, std::chrono::seconds(10));
    }
};

// Device after device in one slot: each is a new device with a run of its own, even when
// the kernel gives the next the same tty; the last result stays, dimmed, until the next.
TEST_F(BenchScenarioTest, ASwapInASlotIsANewDeviceWithARunOfItsOwn) {
    const Bytes firmware = fwimage::PatternBody(6000, 61);
    SaveProfile(FirmwareOnly(Firmware("PX41DN.EFM", firmware)));
    Device& first = Plug("first", "0042D1");
    OpenWindow();
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(first, QStringLiteral("passed")));
    // While armed, the profile is folded to one line.
    EXPECT_TRUE(WindowSays(QStringLiteral("Armed with: Firmware PX41DN.EFM")));
    QAccessibleInterface* firmwareRow =
        FindNamed(Window(), QStringLiteral("Firmware"), QAccessible::CheckBox);
    EXPECT_TRUE(firmwareRow == nullptr || firmwareRow->state().invisible)
        << "the profile's rows are still shown while armed";

    Pull(first);
    ASSERT_TRUE(SlotSays(first, QStringLiteral(": unplugged; last: passed")))
        << SlotTileName(first).toStdString();

    Device& second = PlugInto(first.valueName, "second", "0042D2");
    ASSERT_TRUE(WaitForTile(second, QStringLiteral("passed")));
    QAccessibleInterface* tile = Tile(Window(), QString::fromStdString(second.port));
    ASSERT_NE(tile, nullptr);
    EXPECT_TRUE(DescriptionOf(tile).contains(QStringLiteral("serial number 0042D2")));
    EXPECT_TRUE(Shows(tile, QStringLiteral("Run 2"))) << "the tile does not show its run";
    EXPECT_EQ(Transfers(second), 1);
    EXPECT_TRUE(SameBytes(Recorded(second, 1), Padded(firmware, AREA)));
    EXPECT_TRUE(WindowSays(QStringLiteral("Passed: 2")));
}

// Pulled in the middle of its transfer: the tile says so and how far it got, the count and
// the last problem say it too until read, and Clear empties the tile.
TEST_F(BenchScenarioTest, AnUnplugMidRunFailsThatTileAndClearEmptiesIt) {
    SaveProfile(FirmwareOnly(Firmware("PX41DN.EFM", fwimage::PatternBody(6000, 62))));
    Device& pulled = Plug("pulled", "0042E1", {"--reply-delay-ms", "30"});
    OpenWindow();
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(pulled, QStringLiteral("sending firmware")));
    EXPECT_TRUE(WindowSays(QStringLiteral("In progress: 1")));

    Pull(pulled);
    ASSERT_TRUE(
        SlotSays(pulled, QStringLiteral(": unplugged; last: failed while sending firmware")))
        << SlotTileName(pulled).toStdString();
    EXPECT_TRUE(WindowSays(QStringLiteral("Failed: 1")));
    EXPECT_TRUE(WindowSays(QStringLiteral("In progress: 0")));
    const Interfaces problems = FindNamedStarting(
        Window(), QStringLiteral("Last problem: USBSER000"), QAccessible::StaticText);
    ASSERT_EQ(problems.size(), 1u) << "the last problem is not shown";

    ASSERT_TRUE(Press(
        FindNamed(Window(), QStringLiteral("Mark the last problem read"), QAccessible::Button)));
    EXPECT_TRUE(WaitUntil([&] {
        const Interfaces shown =
            FindNamedStarting(Window(), QStringLiteral("Last problem:"), QAccessible::StaticText);
        return std::all_of(shown.begin(), shown.end(),
                           [](QAccessibleInterface* label) { return label->state().invisible; });
    }));
    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Clear"), QAccessible::Button)));
    EXPECT_TRUE(SlotSays(pulled, QStringLiteral("USBSER000: empty, waiting for a device")))
        << SlotTileName(pulled).toStdString();
}

// A device that does not answer at first fails; Retry on its tile runs it again, and the
// second run passes. A tile whose device has gone offers no Retry.
TEST_F(BenchScenarioTest, RetryRunsAFailedDeviceAgain) {
    const Bytes firmware = fwimage::PatternBody(6000, 63);
    SaveProfile(FirmwareOnly(Firmware("PX41DN.EFM", firmware)));
    // Silent for its first 6 s: longer than the child waits for it (half the deadline).
    Device& slow = Plug("slow", "0042F1", {"--silent-from", "1", "--silent-for", "6"});
    station::StationOptions options;
    options.childSilenceDeadlineMs = 10000;
    OpenWindow(options);
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(slow, QStringLiteral("failed")));
    EXPECT_EQ(Transfers(slow), 0);

    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Retry USBSER000"), QAccessible::Button)));
    ASSERT_TRUE(WaitForTile(slow, QStringLiteral("passed")));
    EXPECT_TRUE(Shows(Tile(Window(), QString::fromStdString(slow.port)), QStringLiteral("Run 2")));
    EXPECT_EQ(Transfers(slow), 1);
    EXPECT_TRUE(SameBytes(Recorded(slow, 1), Padded(firmware, AREA)));
    EXPECT_TRUE(WindowSays(QStringLiteral("Passed: 1")));
    EXPECT_TRUE(WindowSays(QStringLiteral("Failed: 1")));
}

// The operator names a slot on its tile; the name is the profile's, so the next session
// shows it too, and the next device in that slot is shown under it.
TEST_F(BenchScenarioTest, ASlotNamedOnItsTileKeepsItsName) {
    SaveProfile(FirmwareOnly(Firmware("PX41DN.EFM", fwimage::PatternBody(6000, 65))));
    Device& device = Plug("named", "0043B1");
    OpenWindow();
    ASSERT_TRUE(WaitUntil([&] { return !TileName(device).isEmpty(); }));
    EXPECT_TRUE(TileName(device).startsWith(QStringLiteral("USBSER000, ")))
        << TileName(device).toStdString();

    ASSERT_TRUE(
        Press(FindNamed(Window(), QStringLiteral("Name slot USBSER000"), QAccessible::Button)));
    QAccessibleInterface* field = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        QAccessibleInterface* dialog =
            FindNamed(ApplicationRoot(), QStringLiteral("Name the slot"));
        for (QAccessibleInterface* object :
             dialog != nullptr ? Descendants(dialog) : Interfaces{}) {
            if (object->role() == QAccessible::EditableText && object->editableTextInterface()) {
                field = object;
            }
        }
        return field != nullptr;
    })) << "no field to name the slot in";
    EXPECT_EQ(field->text(QAccessible::Value), QStringLiteral("USBSER000"));
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    editable->replaceText(0, static_cast<int>(field->text(QAccessible::Value).size()),
                          QStringLiteral("Left hub 3"));
    ASSERT_TRUE(Press(FindNamed(ApplicationRoot(), QStringLiteral("OK"), QAccessible::Button)));
    ASSERT_TRUE(WaitUntil([&] {
        return TileName(device).startsWith(QStringLiteral("Left hub 3, "));
    })) << TileName(device).toStdString();
    EXPECT_NE(FindNamed(Window(), QStringLiteral("Left hub 3 progress"), QAccessible::ProgressBar),
              nullptr);
    ASSERT_TRUE(Arm());
    EXPECT_TRUE(WaitForTile(device, QStringLiteral("passed")));

    // The next session: the profile names it.
    OpenWindow();
    EXPECT_TRUE(WaitUntil([&] {
        return TileName(device).startsWith(QStringLiteral("Left hub 3, "));
    })) << TileName(device).toStdString();
}

// Eight devices plugged in at once all pass, byte for byte, each on its own tile.
TEST_F(BenchScenarioTest, EightDevicesAtOncePassByteExact) {
    const Bytes firmware = fwimage::PatternBody(6000, 64);
    SaveProfile(FirmwareOnly(Firmware("PX41DN.EFM", firmware)));
    std::vector<Device*> devices;
    for (int index = 0; index < 8; ++index) {
        devices.push_back(&Plug("d" + std::to_string(index), "0043A" + std::to_string(index)));
    }
    OpenWindow();
    ASSERT_TRUE(Arm());
    for (Device* device : devices) {
        EXPECT_TRUE(WaitForTile(*device, QStringLiteral("passed"))) << device->name;
    }
    for (Device* device : devices) {
        EXPECT_EQ(Transfers(*device), 1) << device->name;
        EXPECT_TRUE(SameBytes(Recorded(*device, 1), Padded(firmware, AREA))) << device->name;
    }
    EXPECT_TRUE(WindowSays(QStringLiteral("Passed: 8")));
    EXPECT_TRUE(WindowSays(QStringLiteral("In progress: 0")));
}

} // namespace
} // namespace stationtest
