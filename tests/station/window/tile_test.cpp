// A tile as a screen reader and an operator meet it, fed with hand-made states: its name
// says the slot, the port and the state in words, its description the details, its progress
// bar is named after the slot, a change is announced, and only what changed is redrawn.
#include <QAccessible>
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>
#include <map>
#include <vector>

#include "accessible_driver.h"
#include "station/ui/tile_widget.h"
#include "station/ui/tiles_area.h"

namespace stationtest {
namespace {

using station::DeviceRunState;
using station::RunPhase;

DeviceRunState State(RunPhase phase, bool present = true) {
    DeviceRunState state;
    state.slot = QStringLiteral("usb:pci-0000:00:14.0-usb-0:2:1.0");
    state.slotLabel = QStringLiteral("Slot 2");
    state.present = present;
    state.phase = phase;
    if (phase == RunPhase::Empty) {
        return state;
    }
    state.port = "/dev/ttyACM1";
    state.portText = QStringLiteral("/dev/ttyACM1");
    state.runNumber = 1;
    state.kinds = {station::Kind::Firmware, station::Kind::Voice};
    state.kindBytes = {16384, 8192};
    if (phase != RunPhase::Starting && phase != RunPhase::Waiting) {
        state.model = QStringLiteral("PX41DN");
        state.serial = QStringLiteral("0042A1");
    }
    if (phase == RunPhase::Sending || phase == RunPhase::Passed || phase == RunPhase::Failed) {
        state.kind = QStringLiteral("firmware");
        state.percent = phase == RunPhase::Passed ? 100 : 41;
        state.total = 16384;
        state.bytes = phase == RunPhase::Passed ? 16384 : 6720;
    }
    if (phase == RunPhase::Failed) {
        state.reason = QStringLiteral("Download Fail!!! (firmware: the device rejected a packet "
                                      "11 times in a row)");
    }
    if (phase == RunPhase::Refused) {
        state.model = QStringLiteral("PX30");
        state.reason = QStringLiteral("This PX30 does not take Data Base updates");
    }
    return state;
}

struct TileCase {
    const char* label;
    DeviceRunState state;
    const char* name;        // the tile's accessible name
    const char* words;       // a label of the tile says so
    const char* description; // part of the tile's description
    int progress;            // across the ticked kinds
};

void PrintTo(const TileCase& c, std::ostream* out) {
    *out << c.name;
}

class TileTest : public ::testing::TestWithParam<TileCase> {};

std::string CaseName(const ::testing::TestParamInfo<TileCase>& info) {
    return info.param.label;
}

TEST_P(TileTest, SaysItsStateInWordsToTheEyeAndToAScreenReader) {
    const TileCase& c = GetParam();
    station::TileWidget tile;
    tile.Show(c.state);
    tile.show();
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->role(), QAccessible::Grouping);
    EXPECT_EQ(NameOf(object).toStdString(), c.name);
    EXPECT_TRUE(DescriptionOf(object).contains(QString::fromUtf8(c.description)))
        << DescriptionOf(object).toStdString();

    bool wordsShown = false;
    for (QAccessibleInterface* child : Descendants(object)) {
        wordsShown |= child->role() == QAccessible::StaticText &&
                      NameOf(child).startsWith(QString::fromUtf8(c.words));
    }
    EXPECT_TRUE(wordsShown) << c.words;

    QAccessibleInterface* bar =
        FindNamed(object, QStringLiteral("Slot 2 progress"), QAccessible::ProgressBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(ValueOf(bar), QString::number(c.progress));
    EXPECT_EQ(object->state().busy, c.state.Running());
}

INSTANTIATE_TEST_SUITE_P(
    States, TileTest,
    ::testing::Values(
        TileCase{"Empty", State(RunPhase::Empty), "Slot 2: empty, waiting for a device",
                 "empty, waiting for a device", "", 0},
        TileCase{"Waiting", State(RunPhase::Waiting), "Slot 2, /dev/ttyACM1: plugged in, not armed",
                 "plugged in, not armed", "model not known yet", 0},
        TileCase{"Starting", State(RunPhase::Starting), "Slot 2, /dev/ttyACM1: identifying",
                 "identifying", "model not known yet", 0},
        TileCase{"Connected", State(RunPhase::Connected), "Slot 2, /dev/ttyACM1: checking files",
                 "checking files", "model PX41DN, serial number 0042A1", 0},
        TileCase{"Sending", State(RunPhase::Sending),
                 "Slot 2, /dev/ttyACM1: sending firmware (kind 1 of 2), 41%, 27% in all",
                 "sending firmware (kind 1 of 2)",
                 "model PX41DN, serial number 0042A1, sending firmware", 27},
        TileCase{"Passed", State(RunPhase::Passed), "Slot 2, /dev/ttyACM1: passed", "passed",
                 "model PX41DN, serial number 0042A1, last kind firmware", 100},
        TileCase{"Failed", State(RunPhase::Failed),
                 "Slot 2, /dev/ttyACM1: failed while sending firmware (kind 1 of 2) at 41%: "
                 "Download Fail!!! (firmware: the device rejected a packet 11 times in a row)",
                 "failed while sending firmware", "reason: Download Fail!!! (firmware: the device",
                 27},
        TileCase{"Refused", State(RunPhase::Refused),
                 "Slot 2, /dev/ttyACM1: refused: This PX30 does not take Data Base updates",
                 "refused: This PX30 does not take Data Base updates",
                 "model PX30, serial number 0042A1, reason: This PX30 does not take Data Base", 0},
        TileCase{"Unplugged", State(RunPhase::Passed, false),
                 "Slot 2, /dev/ttyACM1: unplugged; last: passed", "unplugged; last: passed",
                 "model PX41DN", 100}),
    CaseName);

// What an operator reads on the tile itself: the run's number once a slot has had more than
// one, and a port's long name cut in its middle to fit, whole in its tooltip and to a screen
// reader.
TEST(TileTextTest, ShowsTheRunNumberAndALongPortCutToFit) {
    const QString longPort =
        QStringLiteral("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4.2:1.0-port0-station");
    DeviceRunState state;
    state.port = longPort.toUtf8();
    state.portText = longPort;
    state.phase = RunPhase::Passed;
    state.runNumber = 2;
    station::TileWidget tile;
    tile.Show(state);
    tile.show();
    QAccessibleInterface* object = QAccessible::queryAccessibleInterface(&tile);
    ASSERT_NE(object, nullptr);
    EXPECT_NE(FindNamed(object, QStringLiteral("Run 2"), QAccessible::StaticText), nullptr)
        << "the tile does not show its run";
    QLabel* port = nullptr;
    for (QLabel* label : tile.findChildren<QLabel*>()) {
        if (label->toolTip() == longPort) {
            port = label;
        }
    }
    ASSERT_NE(port, nullptr) << "no label holds the port whole in its tooltip";
    EXPECT_TRUE(port->text().contains(QChar(0x2026))) << port->text().toStdString();
    EXPECT_LE(port->fontMetrics().horizontalAdvance(port->text()), port->width());
    EXPECT_TRUE(NameOf(object).contains(longPort)) << NameOf(object).toStdString();
}

// What the accessibility bus is told, as a screen reader hears it.
struct Heard {
    QObject* object;
    QAccessible::Event type;
};
std::vector<Heard> g_heard;

void Listen(QAccessibleEvent* event) {
    g_heard.push_back({event->object(), event->type()});
}

bool WasHeard(QObject* object, QAccessible::Event type) {
    return std::any_of(g_heard.begin(), g_heard.end(), [&](const Heard& heard) {
        return heard.object == object && heard.type == type;
    });
}

TEST(TileAnnouncementTest, AScreenReaderHearsTheStateAndTheProgressChange) {
    station::TileWidget tile;
    tile.Show(State(RunPhase::Connected));
    tile.show();
    auto* bar = tile.findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    ASSERT_TRUE(QAccessible::isActive());
    QAccessible::installUpdateHandler(Listen);
    g_heard.clear();

    tile.Show(State(RunPhase::Sending));
    EXPECT_TRUE(WasHeard(&tile, QAccessible::NameChanged));
    EXPECT_TRUE(WasHeard(&tile, QAccessible::StateChanged));
    EXPECT_TRUE(WasHeard(bar, QAccessible::ValueChanged));

    g_heard.clear();
    tile.Show(State(RunPhase::Sending)); // the same state again: nothing to say
    EXPECT_FALSE(WasHeard(&tile, QAccessible::NameChanged));
    EXPECT_FALSE(WasHeard(bar, QAccessible::ValueChanged));

    tile.Show(State(RunPhase::Failed));
    EXPECT_TRUE(WasHeard(&tile, QAccessible::NameChanged));
    EXPECT_TRUE(WasHeard(&tile, QAccessible::DescriptionChanged));
    QAccessible::installUpdateHandler(nullptr);
}

// Paint events per widget.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++painted[watched];
        }
        return false;
    }
    std::map<QObject*, int> painted;
};

// Eight devices updating at once: a tile's progress redraws that tile's bar, not the others.
TEST(TilesRepaintTest, AProgressStepRedrawsOnlyThatTilesBar) {
    station::TilesArea area;
    area.resize(1200, 700);
    std::vector<DeviceRunState> states;
    for (int index = 0; index < 8; ++index) {
        DeviceRunState state = State(RunPhase::Sending);
        state.slot = QStringLiteral("map:%1").arg(index);
        state.slotLabel = QStringLiteral("Slot %1").arg(index);
        state.port = "/dev/ttyACM" + QByteArray::number(index);
        state.portText = QString::fromLatin1(state.port);
        states.push_back(state);
        area.Show(state);
    }
    PaintCounter counter;
    std::vector<QWidget*> watched;
    for (QWidget* widget : area.findChildren<QWidget*>()) {
        widget->installEventFilter(&counter);
        watched.push_back(widget);
    }
    const QList<station::TileWidget*> tiles = area.findChildren<station::TileWidget*>();
    ASSERT_EQ(tiles.size(), 8);
    area.show();
    // The first show draws every tile.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return std::all_of(tiles.begin(), tiles.end(),
                               [&](QWidget* tile) { return counter.painted[tile] > 0; });
        },
        std::chrono::seconds(10)));
    QProgressBar* changed = nullptr;
    for (auto* bar : area.findChildren<QProgressBar*>()) {
        if (bar->accessibleName() == QStringLiteral("Slot 3 progress")) {
            changed = bar;
        }
    }
    ASSERT_NE(changed, nullptr);
    // Two steps: the first lets whatever the first show left to draw be drawn.
    for (const int percent : {60, 70}) {
        counter.painted.clear();
        states[3].percent = percent;
        states[3].bytes = 16384 * percent / 100;
        area.Show(states[3]);
        ASSERT_TRUE(
            WaitUntil([&] { return counter.painted[changed] > 0; }, std::chrono::seconds(5)));
    }
    for (QWidget* widget : watched) {
        if (widget == changed || widget->isAncestorOf(changed) || changed->isAncestorOf(widget)) {
            continue;
        }
        // Siblings may be drawn where the bar overlaps them; another tile never.
        const bool sameTile = widget->parentWidget() == changed->parentWidget();
        if (!sameTile) {
            EXPECT_EQ(counter.painted[widget], 0) << widget->metaObject()->className() << " "
                                                  << widget->accessibleName().toStdString();
        }
    }
}

} // namespace
} // namespace stationtest
