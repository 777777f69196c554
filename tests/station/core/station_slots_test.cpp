// A slot on the bench, as the kernel names it: the same tty name (a link the test turns from
// one simulated device to the next, as the kernel hands ttyACM0 to the next device) for one
// device after another. A device swapped in between two looks is a new device; a device
// pulled while its child waits is not updated twice by the next in its place.
#include <QDeadlineTimer>
#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>

#include "station/core/history_records.h"
#include "station/core/slot_watch.h"
#include "station_fixture.h"
#include "tools/fwload-image/update_file_builder.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;
using station::DeviceRunState;
using station::Kind;
using station::RunPhase;
using station::StationController;

class StationSlotTest : public StationTest {
protected:
    void SetUp() override {
        StationTest::SetUp();
        tty_ = folder() / "ttyACM0";
    }

    // A device on a pseudo-terminal of its own, not yet in the station's map.
    simtest::SimProcess& Start(const std::string& name, std::vector<std::string> knobs) {
        std::vector<std::string> args{"--map", (folder() / ("own-" + name)).string(),
                                      "--out", DeviceOut(name).string(),
                                      "--log", DeviceLog(name).string()};
        args.insert(args.end(), knobs.begin(), knobs.end());
        sims_.push_back(std::make_unique<simtest::SimProcess>(args));
        EXPECT_TRUE(sims_.back()->ready());
        return *sims_.back();
    }

    // The slot's tty now names this device, with its udev record (another plug-in time
    // for each device, as udev gives).
    void Into(const simtest::SimProcess& device, const std::string& serial) {
        std::error_code ignored;
        fs::remove(tty_, ignored);
        fs::create_symlink(device.slavePath(), tty_);
        std::string record = tty_.string();
        std::replace(record.begin(), record.end(), '/', '!');
        std::ofstream(folder() / "udev" / record)
            << "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=" << serial
            << "\nUSEC_INITIALIZED=" << ++plugs_ << "\n";
        Plugged(true);
    }

    // The slot's line in the map, or none.
    void Plugged(bool plugged) {
        std::ofstream(mapPath()) << (plugged ? "\\Device\\USBSER000=" + tty_.string() + "\n" : "");
    }

    std::string Port() const { return tty_.string(); }

    int Transfers(const std::string& name) const {
        int count = 0;
        while (fs::exists(DeviceOut(name) / (std::to_string(1001 + count).substr(1) + ".bin"))) {
            ++count;
        }
        return count;
    }

    // fwload's history, newest first.
    QList<station::HistoryRecord> History() {
        station::HistoryReader reader(QStringLiteral(FWLOAD_PATH), 60000);
        std::optional<QList<station::HistoryRecord>> records;
        QObject::connect(
            &reader, &station::HistoryReader::loaded,
            [&](const QList<station::HistoryRecord>& read, const QString&) { records = read; });
        reader.Load(100);
        EXPECT_TRUE(WaitUntil([&] { return records.has_value(); }));
        return records.value_or(QList<station::HistoryRecord>{});
    }

private:
    fs::path tty_;
    int plugs_ = 0;
    std::vector<std::unique_ptr<simtest::SimProcess>> sims_;
};

int CountSerial(const QList<station::HistoryRecord>& records, const QString& serial) {
    return static_cast<int>(
        std::count_if(records.begin(), records.end(), [&](const station::HistoryRecord& record) {
            return record.serial == serial;
        }));
}

// The next device takes the tty of the one before between two looks at the map: its line
// never leaves the map. It is a new device all the same, and is updated.
TEST_F(StationSlotTest, ADeviceSwappedInBetweenTwoLooksIsUpdated) {
    const Bytes body = fwimage::PatternBody(4000, 51);
    const fs::path firmware = FirmwareFile("fw.EFM", body);
    simtest::SimProcess& first = Start("first", TINY);
    Into(first, "SN-first");
    station::StationOptions options = Options();
    options.scanIntervalMs = 500;
    StationController controller(options);
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 1; }));
    controller.Arm(ProfileOf(Kind::Firmware, firmware));
    ASSERT_TRUE(WaitUntil([&] { return ended == 1; }));
    ASSERT_EQ(RunOf(controller, Port()).phase, RunPhase::Passed);

    simtest::SimProcess& second = Start("second", TINY);
    StopDevice(first);
    Into(second, "SN-second");

    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }, std::chrono::seconds(60)))
        << "the second device was never updated";
    const DeviceRunState run = RunOf(controller, Port());
    EXPECT_EQ(run.phase, RunPhase::Passed) << run.reason.toStdString();
    EXPECT_EQ(run.serial, "SN-second");
    EXPECT_EQ(run.runNumber, 2);
    EXPECT_EQ(Recorded("second", 1), WholeArea(body, TINY_AREA));
    EXPECT_EQ(controller.PassedCount(), 2);
}

// A device that never answers is pulled while its child waits for it; another goes into the
// same slot a little later. The child of the one pulled must not update the next: the next
// gets a run of its own, and one transfer.
TEST_F(StationSlotTest, ADevicePulledWhileItsChildWaitsLeavesTheNextToARunOfItsOwn) {
    const Bytes body = fwimage::PatternBody(4000, 52);
    const fs::path firmware = FirmwareFile("fw.EFM", body);
    simtest::SimProcess& mute = Start("mute", With(TINY, {"--silent-from", "1"}));
    Into(mute, "SN-mute");
    StationController controller(Options());
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().size() == 1; }));
    controller.Arm(ProfileOf(Kind::Firmware, firmware));
    // The child has asked the mute device who it is, unanswered.
    ASSERT_TRUE(WaitUntil([&] { return !simtest::logLines(DeviceLog("mute"), "RX").empty(); }));

    Plugged(false);
    ASSERT_TRUE(WaitUntil([&] { return controller.Ports().isEmpty(); }));
    StopDevice(mute);
    simtest::SimProcess& next = Start("next", TINY);
    const QDeadlineTimer gap(1200);
    WaitUntil([&] { return gap.hasExpired(); }, std::chrono::seconds(5));
    Into(next, "SN-next");

    ASSERT_TRUE(WaitUntil([&] {
        return ended >= 2 && RunOf(controller, Port()).serial == "SN-next" &&
               RunOf(controller, Port()).Ended();
    }));
    // Long enough for a second run, if one were coming, to have begun its transfer.
    const QDeadlineTimer settle(8000);
    WaitUntil([&] { return settle.hasExpired() || Transfers("next") > 1; },
              std::chrono::seconds(20));
    EXPECT_EQ(Transfers("next"), 1) << "the next device was updated more than once";
    EXPECT_EQ(Recorded("next", 1), WholeArea(body, TINY_AREA));
    EXPECT_EQ(controller.PassedCount(), 1);
    EXPECT_FALSE(controller.AnyRunning());
    EXPECT_EQ(CountSerial(History(), QStringLiteral("SN-next")), 1);
}

// The slot is the USB port the device is plugged into (udev's ID_PATH): a device there is
// in that slot whatever its tty and its line in the map, and the next device in it is that
// slot's next run.
TEST_F(StationSlotTest, TheSlotIsTheUsbPortWhateverTheTtyName) {
    const Bytes body = fwimage::PatternBody(4000, 53);
    const fs::path firmware = FirmwareFile("fw.EFM", body);
    const auto plugIn = [&](const simtest::SimProcess& device, const char* line,
                            const std::string& serial) {
        std::string record = device.slavePath();
        std::replace(record.begin(), record.end(), '/', '!');
        std::ofstream(folder() / "udev" / record)
            << "ID_VENDOR_ID=1234\nID_MODEL_ID=5678\nID_SERIAL_SHORT=" << serial
            << "\nID_PATH=pci-0000:00:14.0-usb-0:1.4.2:1.0\nUSEC_INITIALIZED=" << serial.size()
            << "\n";
        std::ofstream(mapPath()) << line << "=" << device.slavePath() << "\n";
    };
    simtest::SimProcess& first = Start("first", TINY);
    simtest::SimProcess& second = Start("second", TINY);
    plugIn(first, "\\Device\\USBSER000", "SN-1");
    StationController controller(Options());
    int ended = 0;
    QObject::connect(&controller, &StationController::runEnded,
                     [&](const DeviceRunState&) { ++ended; });
    controller.Arm(ProfileOf(Kind::Firmware, firmware));
    ASSERT_TRUE(WaitUntil([&] { return ended == 1; }));
    plugIn(second, "\\Device\\USBSER007", "SN-22");
    ASSERT_TRUE(WaitUntil([&] { return ended == 2; }));

    const QList<DeviceRunState> runs = controller.Runs();
    ASSERT_EQ(runs.size(), 1) << "one USB port, one slot";
    EXPECT_EQ(runs[0].slot, "usb:pci-0000:00:14.0-usb-0:1.4.2:1.0");
    EXPECT_EQ(runs[0].slotLabel, "USB 1.4.2");
    EXPECT_EQ(runs[0].serial, "SN-22");
    EXPECT_EQ(runs[0].port, QByteArray::fromStdString(second.slavePath()));
    EXPECT_EQ(runs[0].runNumber, 2);
    EXPECT_EQ(runs[0].phase, RunPhase::Passed) << runs[0].reason.toStdString();
    EXPECT_EQ(Recorded("second", 1), WholeArea(body, TINY_AREA));
}

TEST(SlotLabel, ASlotNobodyNamedIsCalledAfterItsPlace) {
    const struct {
        const char* slot;
        const char* label;
    } cases[] = {
        {"usb:pci-0000:00:14.0-usb-0:1.4.2:1.0", "USB 1.4.2"},
        {"usb:pci-0000:00:14.0-usb-0:3:1.0", "USB 3"},
        {"usb:platform-xhci-hcd.1.auto-usb-0:1:1.0", "USB 1"},
        {"usb:acpi-PNP0A03:00", "acpi-PNP0A03:00"}, // not a USB path after all: as it is
        {"map:\\Device\\USBSER003", "USBSER003"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(station::DefaultSlotLabel(QString::fromLatin1(c.slot)), c.label) << c.slot;
    }
}

} // namespace
} // namespace stationtest
