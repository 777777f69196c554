// A tile as a screen reader and an operator meet it, fed with hand-made states: its name
// says the port and the state in words, its description the details, its progress bar is
// named after the port, a change is announced, and only what changed is redrawn.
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

DeviceRunState State(RunPhase phase) {
    DeviceRunState state;
    state.port = "/dev/ttyACM1";
    state.portText = QStringLiteral("/dev/ttyACM1");
    state.phase = phase;
    state.runNumber = 1;
    if (phase != RunPhase::Starting) {
        state.model = QStringLiteral("PX41DN");
        state.serial = QStringLiteral("0042A1");
    }
    if (phase == RunPhase::Sending || phase == RunPhase::Passed || phase == RunPhase::Failed) {
        state.kind = QStringLiteral("firmware");
        state.percent = phase == RunPhase::Passed ? 100 : 41;
    }
    if (phase == RunPhase::Failed) {
        state.reason = QStringLiteral("Download Fail!!! (firmware: the device rejected a packet "
                                      "11 times in a row)");
    }
    if (phase == RunPhase::Refused) {
        state.model = QStringLiteral("other");
        state.reason = QStringLiteral("the model does not take database");
    }
    return state;
}

struct TileCase {
    RunPhase phase;
    const char* name;        // the tile's accessible name
    const char* words;       // a label of the tile says so
    const char* description; // part of the tile's description
    int progress;
};

void PrintTo(const TileCase& c, std::ostream* out) {
    *out << c.name;
}

class TileTest : public ::testing::TestWithParam<TileCase> {};

std::string PhaseName(const ::testing::TestParamInfo<TileCase>& info) {
    static const char* const NAMES[] = {"Starting", "Connected", "Sending",
                                        "Passed",   "Failed",    "Refused"};
    return NAMES[static_cast<int>(info.param.phase)];
}

TEST_P(TileTest, SaysItsStateInWordsToTheEyeAndToAScreenReader) {
    const TileCase& c = GetParam();
    station::TileWidget tile;
    tile.Show(State(c.phase));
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
        FindNamed(object, QStringLiteral("/dev/ttyACM1 progress"), QAccessible::ProgressBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(ValueOf(bar), QString::number(c.progress));
    EXPECT_EQ(object->state().busy, !State(c.phase).Ended());
}

INSTANTIATE_TEST_SUITE_P(
    Phases, TileTest,
    ::testing::Values(
        TileCase{RunPhase::Starting, "/dev/ttyACM1: waiting for the device",
                 "waiting for the device", "model not known yet", 0},
        TileCase{RunPhase::Connected, "/dev/ttyACM1: checking files", "checking files",
                 "model PX41DN, serial number 0042A1", 0},
        TileCase{RunPhase::Sending, "/dev/ttyACM1: sending firmware, 41%", "sending",
                 "model PX41DN, serial number 0042A1, sending firmware", 41},
        TileCase{RunPhase::Passed, "/dev/ttyACM1: passed", "passed",
                 "model PX41DN, serial number 0042A1, last kind firmware", 100},
        TileCase{RunPhase::Failed,
                 "/dev/ttyACM1: failed: Download Fail!!! (firmware: the device rejected a "
                 "packet 11 times in a row)",
                 "failed: Download Fail!!!", "reason: Download Fail!!! (firmware: the device", 41},
        TileCase{RunPhase::Refused, "/dev/ttyACM1: refused: the model does not take database",
                 "refused: the model does not take database",
                 "model other, serial number 0042A1, reason: the model does not take database", 0}),
    PhaseName);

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
        if (bar->accessibleName() == QStringLiteral("/dev/ttyACM3 progress")) {
            changed = bar;
        }
    }
    ASSERT_NE(changed, nullptr);
    // Two steps: the first lets whatever the first show left to draw be drawn.
    for (const int percent : {42, 43}) {
        counter.painted.clear();
        states[3].percent = percent;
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
