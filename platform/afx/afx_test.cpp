#include "platform/afx/afx_test.h"

#include <QElapsedTimer>
#include <QMouseEvent>
#include <QRect>
#include <QTimer>

#include <algorithm>

#include "platform/afx/automation_qt.h"
#include "platform/afx/dialog_units.h"
#include "platform/afx/window_table.h"

namespace afxtest {
namespace {

ControlGeometry geometryOf(const QRect& rect) {
    return ControlGeometry{rect.x(), rect.y(), rect.width(), rect.height()};
}

} // namespace

struct StallProbe::State {
    QTimer timer;
    QElapsedTimer sinceLast;
    int intervalMs = 0;
    qint64 longestGapNs = 0;
};

StallProbe::StallProbe(int intervalMs) : m_state(new State) {
    m_state->intervalMs = intervalMs;
    m_state->timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_state->timer, &QTimer::timeout, [state = m_state] {
        state->longestGapNs = std::max(state->longestGapNs, state->sinceLast.nsecsElapsed());
        state->sinceLast.restart();
    });
    m_state->sinceLast.start();
    m_state->timer.start(intervalMs);
}

StallProbe::~StallProbe() {
    delete m_state;
}

double StallProbe::LongestStallMs() const {
    const double gapMs = static_cast<double>(m_state->longestGapNs) / 1e6;
    return std::max(0.0, gapMs - m_state->intervalMs);
}

void StallProbe::Reset() {
    m_state->longestGapNs = 0;
    m_state->sinceLast.restart();
}

void DoubleClick(CWnd& dialog, int id) {
    QPoint local;
    QWidget* const target = automation::PointAtControl(dialog, id, local);
    if (target == nullptr) {
        return;
    }
    // The window system's order for a double click; each event goes to the widget as it
    // is by then, so a handler that disabled it has the later ones ignored.
    automation::SendMouse(target, QEvent::MouseButtonPress, local, Qt::LeftButton);
    automation::SendMouse(target, QEvent::MouseButtonRelease, local, Qt::NoButton);
    automation::SendMouse(target, QEvent::MouseButtonDblClick, local, Qt::LeftButton);
    automation::SendMouse(target, QEvent::MouseButtonRelease, local, Qt::NoButton);
}

ControlGeometry ControlPixels(CWnd& dialog, int id) {
    const QWidget* control = automation::ControlWidgetOf(dialog, id);
    return control != nullptr ? geometryOf(control->geometry()) : ControlGeometry{};
}

ControlGeometry DialogClientPixels(CWnd& dialog) {
    const QWidget* window = automation::DialogWidgetOf(dialog);
    return window != nullptr ? geometryOf(window->rect()) : ControlGeometry{};
}

ControlGeometry DialogUnitsToPixels(CWnd& dialog, int x, int y, int cx, int cy) {
    const auto record = afx::FindWindowRecord(dialog.m_hWnd);
    return record != nullptr ? geometryOf(afx::DialogUnitsToPixels(record->baseUnits, x, y, cx, cy))
                             : ControlGeometry{};
}

} // namespace afxtest
