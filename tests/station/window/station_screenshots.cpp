// The README's and the software centres' pictures of the station: four named slots, one
// passed, one still sending, one failed and one refused. Run by hand, not by ctest:
//   build/plain/tests/station/window/station_screenshots   (writes docs/station-*.png)
// with QT_SCALE_FACTOR=2 for the 200% picture (FWLOAD_SCREENSHOT names the file).
#include <QApplication>
#include <QPixmap>
#include <QRegularExpression>
#include <cstdlib>

#include "accessible_driver.h"
#include "station_bench.h"

namespace stationtest {
namespace {

TEST_F(StationBench, PictureOfFourSlots) {
    const char* file = std::getenv("FWLOAD_SCREENSHOT");
    ASSERT_NE(file, nullptr) << "FWLOAD_SCREENSHOT names the picture to write";
    const auto firmware = Firmware("PX41DN-4.0.EFM", Bytes(AREA - 1024, 0x5A));
    const auto database = Data("Europe-2026.DB", 0x200000, Bytes(6000, 0x3C));
    station::Profile profile;
    profile[station::Kind::Firmware] = {.ticked = true, .path = firmware.string().c_str()};
    profile[station::Kind::Database] = {.ticked = true, .path = database.string().c_str()};
    // Slots as a bench names them.
    profile.slotNames = {
        {QStringLiteral("map:\\Device\\USBSER000"), QStringLiteral("Left hub 1")},
        {QStringLiteral("map:\\Device\\USBSER001"), QStringLiteral("Left hub 2")},
        {QStringLiteral("map:\\Device\\USBSER002"), QStringLiteral("Right hub 1")},
        {QStringLiteral("map:\\Device\\USBSER003"), QStringLiteral("Right hub 2")}};
    SaveProfile(profile);

    Device& passing = Plug("passing", "0042A1");
    Device& sending = Plug("sending", "0042A2", {"--reply-delay-ms", "40"});
    Device& failing = Plug("failing", "0042A3", {"--reject-packet", "3", "--reject-times", "11"});
    Device& refused = Plug("refused", "0042B7", {"--model", "PX20"});
    station::StationWindow& window = OpenWindow();
    window.resize(1000, 620);
    ASSERT_TRUE(Arm());
    ASSERT_TRUE(WaitForTile(passing, "passed"));
    ASSERT_TRUE(WaitForTile(failing, "failed"));
    ASSERT_TRUE(WaitForTile(refused, "refused"));
    // Half-way through its database, as a screen reader would hear it.
    const QRegularExpression halfWay(
        QStringLiteral("sending database \\(kind 2 of 2\\), [4-6][0-9]%"));
    ASSERT_TRUE(WaitUntil([&] { return halfWay.match(TileName(sending)).hasMatch(); }));
    QApplication::processEvents();
    ASSERT_TRUE(window.grab().save(QString::fromLocal8Bit(file), "PNG"));
}

} // namespace
} // namespace stationtest
