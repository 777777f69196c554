// The station's window against real devices: real fwload children, real fwload-sim
// processes, the window read and driven only through its accessibility interfaces.
#include <QAccessible>
#include <QElapsedTimer>
#include <csignal>
#include <gtest/gtest.h>
#include <map>

#include "accessible_driver.h"
#include "sim_fixture.h"
#include "station_bench.h"
#include "update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::Kind;
using station::Profile;

constexpr std::uint32_t DATABASE_ADDRESS = 0x10000;

Profile FirmwareProfile(const fs::path& firmware) {
    Profile profile;
    profile[Kind::Firmware] = {true, QByteArray::fromStdString(firmware.string())};
    return profile;
}

// A table's rows as column header -> cell text.
using Row = std::map<QString, QString>;

std::vector<Row> TableRows(QAccessibleInterface* table) {
    std::vector<Row> rows;
    QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
    for (int row = 0; cells != nullptr && row < cells->rowCount(); ++row) {
        Row values;
        for (int column = 0; column < cells->columnCount(); ++column) {
            values[cells->columnDescription(column)] = NameOf(cells->cellAt(row, column));
        }
        rows.push_back(values);
    }
    return rows;
}

class StationWindowTest : public StationBench {
protected:
    // Opens the history through its button, and waits until it lists `runs` runs.
    std::vector<Row> HistoryRows(std::size_t runs) {
        if (!Press(FindNamed(Window(), QStringLiteral("History"), QAccessible::Button))) {
            ADD_FAILURE() << "no History button to press";
            return {};
        }
        std::vector<Row> rows;
        WaitUntil([&] {
            rows = TableRows(FindNamed(ApplicationRoot(), QStringLiteral("Recorded runs")));
            return rows.size() >= runs;
        });
        return rows;
    }

    // Whether the window says so, now or within a few seconds: a tile's end comes before
    // the totals that count it.
    bool Says(const QString& text) {
        return WaitUntil(
            [&] { return FindNamed(Window(), text, QAccessible::StaticText) != nullptr; },
            std::chrono::seconds(10));
    }
};

TEST_F(StationWindowTest, ArmingChecksTheFilesFirstAndSaysWhatWasRefused) {
    const fs::path bad = folder() / "bad.EFM";
    ASSERT_TRUE(fwimage::WriteFileBytes(bad.string(), Bytes(2000, 0x41))); // no header
    SaveProfile(FirmwareProfile(bad));
    OpenWindow();
    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("Arm"), QAccessible::Button)));
    ASSERT_TRUE(WaitUntil([&] {
        return !FindNamedStarting(Window(), QStringLiteral("Not armed: "), QAccessible::StaticText)
                    .empty();
    })) << "the window never said why it did not arm";
    const QString said =
        NameOf(FindNamedStarting(Window(), QStringLiteral("Not armed: "), QAccessible::StaticText)
                   .front());
    EXPECT_TRUE(said.contains(QStringLiteral("bad.EFM"))) << said.toStdString();
    EXPECT_NE(FindNamed(Window(), QStringLiteral("Arm"), QAccessible::Button), nullptr);
    EXPECT_EQ(FindNamed(Window(), QStringLiteral("Disarm"), QAccessible::Button), nullptr);
}

// Three devices at once, each byte-exact and recorded with its own serial number; a model
// that does not take the database beside them is refused and sent nothing.
TEST_F(StationWindowTest, ThreeDevicesPassByteExactAndAnotherModelIsRefused) {
    const Bytes firmware = fwimage::PatternBody(6000, 11);
    const Bytes database = fwimage::PatternBody(5000, 12);
    Profile profile = FirmwareProfile(Firmware("PX41DN.EFM", firmware));
    profile[Kind::Database] = {
        true, QByteArray::fromStdString(Data("Europe.DB", DATABASE_ADDRESS, database).string())};
    SaveProfile(profile);
    std::vector<Device*> px41{&Plug("a", "0042A1"), &Plug("b", "0042A2"), &Plug("c", "0042A3")};
    Device& other = Plug("other", "0042B1", {"--model", "PX20"});
    OpenWindow();
    ASSERT_TRUE(Arm());

    for (Device* device : px41) {
        EXPECT_TRUE(WaitForTile(*device, QStringLiteral("passed")));
    }
    // Refused in the operator's words, the model as the device names itself.
    EXPECT_TRUE(WaitForTile(other, QStringLiteral("refused: This PX20 does not take Data Base "
                                                  "updates")));
    EXPECT_TRUE(DescriptionOf(Tile(Window(), QString::fromStdString(other.port)))
                    .contains(QStringLiteral("model PX20")));
    for (Device* device : px41) {
        EXPECT_EQ(Transfers(*device), 2) << device->name;
        EXPECT_TRUE(SameBytes(Recorded(*device, 1), Padded(firmware, AREA))) << device->name;
        EXPECT_TRUE(SameBytes(Recorded(*device, 2), Padded(database, 2 * BLOCK_SIZE)))
            << device->name;
        EXPECT_TRUE(DescriptionOf(Tile(Window(), QString::fromStdString(device->port)))
                        .contains(QString::fromStdString("serial number " + device->serial)));
    }
    EXPECT_TRUE(fs::is_empty(other.out)) << "something was sent to the other model";
    // No transfer was opened: no write began with a mode's letter (d, u or s).
    for (const char* opening : {"RX 64", "RX 75", "RX 73"}) {
        EXPECT_TRUE(simtest::logLines(other.log, opening).empty()) << opening;
    }
    EXPECT_TRUE(Says(QStringLiteral("Passed: 3")));
    EXPECT_TRUE(Says(QStringLiteral("Refused: 1")));

    const std::vector<Row> rows = HistoryRows(4);
    ASSERT_EQ(rows.size(), 4u);
    for (const Device* device : {px41[0], px41[1], px41[2], &other}) {
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const Row& row) {
            return row.at(QStringLiteral("Port")) == QString::fromStdString(device->port);
        });
        ASSERT_NE(row, rows.end()) << device->name << " is not in the history";
        EXPECT_EQ(row->at(QStringLiteral("Serial number")).toStdString(), device->serial);
        EXPECT_EQ(row->at(QStringLiteral("Outcome")) == QStringLiteral("updated"), device != &other)
            << row->at(QStringLiteral("Outcome")).toStdString();
    }
}

// One device rejects a packet 11 times, another's child is killed mid-run: each fails on
// its own tile, the other two pass, and the station goes on.
TEST_F(StationWindowTest, ARejectingDeviceAndAKilledChildFailOnlyTheirOwnTiles) {
    const Bytes firmware = fwimage::PatternBody(6000, 21);
    SaveProfile(FirmwareProfile(Firmware("PX41DN.EFM", firmware)));
    Device& a = Plug("a", "0042A1");
    Device& b = Plug("b", "0042A2");
    Device& rejecting =
        Plug("rejecting", "0042A3", {"--reject-packet", "3", "--reject-times", "11"});
    Device& killed = Plug("killed", "0042A4", {"--reply-delay-ms", "20"});
    OpenWindow();
    ASSERT_TRUE(Arm());

    ASSERT_TRUE(WaitForTile(killed, QStringLiteral("sending firmware")));
    const pid_t child = ChildFor(killed.port);
    ASSERT_GT(child, 0) << "no fwload child for " << killed.port;
    ASSERT_EQ(::kill(child, SIGKILL), 0);

    EXPECT_TRUE(WaitForTile(killed, QStringLiteral("failed")));
    EXPECT_TRUE(WaitForTile(rejecting, QStringLiteral("failed")));
    EXPECT_TRUE(TileName(rejecting).contains(QStringLiteral("rejected")))
        << TileName(rejecting).toStdString();
    for (Device* device : {&a, &b}) {
        EXPECT_TRUE(WaitForTile(*device, QStringLiteral("passed")));
        EXPECT_TRUE(SameBytes(Recorded(*device, 1), Padded(firmware, AREA))) << device->name;
    }
    EXPECT_TRUE(Says(QStringLiteral("Failed: 2")));
    EXPECT_TRUE(Says(QStringLiteral("Passed: 2")));
    // The station survived: it still answers, and its history lists at least the three runs
    // whose fwload lived to record their end.
    EXPECT_GE(HistoryRows(3).size(), 3u);
}

// Unplugged and plugged in again on the same port, a device gets a new run; one left
// plugged in is not updated twice. With nothing running, EXIT ends at once.
TEST_F(StationWindowTest, AReplugIsANewRunAndADeviceLeftPluggedInIsNotUpdatedAgain) {
    const Bytes firmware = fwimage::PatternBody(6000, 31);
    SaveProfile(FirmwareProfile(Firmware("PX41DN.EFM", firmware)));
    Device& replugged = Plug("replugged", "0042A1");
    Device& stays = Plug("stays", "0042A2");
    OpenWindow();
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(replugged, QStringLiteral("passed")));
    ASSERT_TRUE(WaitForTile(stays, QStringLiteral("passed")));

    Unplug(replugged);
    // A device plugged in after the unplug: once its tile is there, the station has looked
    // at the ports since the other one left.
    Device& later = Plug("later", "0042A3");
    ASSERT_TRUE(WaitUntil([&] { return !TileName(later).isEmpty(); }));
    Replug(replugged);

    ASSERT_TRUE(WaitUntil(
        [&] {
            return DescriptionOf(Tile(Window(), QString::fromStdString(replugged.port)))
                       .contains(QStringLiteral("run 2")) &&
                   TileName(replugged).endsWith(QStringLiteral(": passed"));
        },
        std::chrono::seconds(120)))
        << TileName(replugged).toStdString();
    ASSERT_TRUE(WaitForTile(later, QStringLiteral("passed")));
    EXPECT_EQ(Transfers(replugged), 2);
    EXPECT_TRUE(SameBytes(Recorded(replugged, 2), Padded(firmware, AREA)));
    EXPECT_EQ(Transfers(stays), 1) << "a device left plugged in was updated again";
    EXPECT_EQ(Transfers(later), 1);
    EXPECT_TRUE(Says(QStringLiteral("Passed: 4")));

    ASSERT_TRUE(Press(FindNamed(Window(), QStringLiteral("EXIT"), QAccessible::Button)));
    EXPECT_TRUE(WaitUntil([&] { return Window()->state().invisible; }, std::chrono::seconds(5)));
}

// EXIT while three devices update asks once; answered yes, every device's writes stop within
// a second, and the window closes.
TEST_F(StationWindowTest, ExitDuringThreeUpdatesAsksOnceThenEveryDeviceStopsWithinASecond) {
    SaveProfile(FirmwareProfile(Firmware("PX41DN.EFM", fwimage::PatternBody(6000, 41))));
    std::vector<Device*> devices;
    for (const char* name : {"a", "b", "c"}) {
        devices.push_back(&Plug(name, std::string("0042C") + name, {"--reply-delay-ms", "30"}));
    }
    OpenWindow();
    ASSERT_TRUE(Arm());
    for (Device* device : devices) {
        ASSERT_TRUE(WaitForTile(*device, QStringLiteral("sending firmware")));
    }

    QAccessibleInterface* exitButton =
        FindNamed(Window(), QStringLiteral("EXIT"), QAccessible::Button);
    ASSERT_TRUE(Press(exitButton));
    ASSERT_TRUE(WaitUntil([&] {
        return FindNamed(ApplicationRoot(), QStringLiteral("Yes"), QAccessible::Button) != nullptr;
    }));
    // A second EXIT asks nothing more. A pressed button clicks once it is let up again.
    ASSERT_TRUE(Press(exitButton));
    ASSERT_TRUE(WaitUntil([&] { return !exitButton->state().pressed; }));
    const auto questions = [] {
        int count = 0;
        for (QAccessibleInterface* object : Descendants(ApplicationRoot())) {
            count += object->role() == QAccessible::StaticText &&
                     NameOf(object).contains(QStringLiteral("are being updated"));
        }
        return count;
    };
    EXPECT_EQ(questions(), 1);
    const Interfaces asked =
        FindNamedStarting(ApplicationRoot(), QStringLiteral("3 devices are being updated"));
    EXPECT_FALSE(asked.empty()) << "the question does not count the three devices";

    std::vector<std::size_t> writes;
    for (Device* device : devices) {
        writes.push_back(WritesReceived(*device));
    }
    QElapsedTimer sinceYes;
    qint64 lastWrite = 0;
    const auto follow = [&] {
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const std::size_t now = WritesReceived(*devices[i]);
            if (now != writes[i]) {
                writes[i] = now;
                lastWrite = sinceYes.elapsed();
            }
        }
    };
    ASSERT_TRUE(Press(FindNamed(ApplicationRoot(), QStringLiteral("Yes"), QAccessible::Button)));
    sinceYes.start();
    EXPECT_TRUE(WaitUntil(
        [&] {
            follow();
            return Window()->state().invisible;
        },
        std::chrono::seconds(30)))
        << "the window stayed open";
    // Then a second more in which no device may receive anything.
    const qint64 closedAt = sinceYes.elapsed();
    WaitUntil(
        [&] {
            follow();
            return sinceYes.elapsed() > closedAt + 1000;
        },
        std::chrono::seconds(10));
    EXPECT_LE(lastWrite, closedAt) << "a device was written to after the window closed";
    EXPECT_LE(lastWrite, 1000) << "the last write came " << lastWrite << " ms after yes";
    for (Device* device : devices) {
        EXPECT_LT(Transfers(*device), 2) << device->name;
    }
}

} // namespace
} // namespace stationtest
