#include "platform/afx/afx_test.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QMouseEvent>
#include <QPluginLoader>
#include <QRect>
#include <QTimer>
#include <QWindow>

#include <algorithm>

#include "platform/afx/detail/automation_qt.h"
#include "platform/afx/detail/dialog_units.h"
#include "platform/afx/detail/window_table.h"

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

std::string QtPlatformName() {
    return QGuiApplication::platformName().toStdString();
}

bool QtPlatformPluginInstalled(const std::string& name) {
    // Where Qt looks for them: its own folder, and the one QT_QPA_PLATFORM_PLUGIN_PATH names.
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                        QStringLiteral("/platforms")};
    if (const QString extra = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH");
        !extra.isEmpty()) {
        folders.push_back(extra);
    }
    // A plugin's file name is not its platform's name (wayland is libqwayland-generic.so):
    // each says which platforms it serves in its metadata, read without loading it.
    for (const QString& folder : folders) {
        const QDir plugins(folder);
        for (const QString& file : plugins.entryList({QStringLiteral("*.so")}, QDir::Files)) {
            const QJsonObject metaData = QPluginLoader(plugins.filePath(file))
                                             .metaData()
                                             .value(QStringLiteral("MetaData"))
                                             .toObject();
            if (metaData.value(QStringLiteral("Keys"))
                    .toArray()
                    .contains(QString::fromStdString(name))) {
                return true;
            }
        }
    }
    return false;
}

bool DialogExposed(CWnd& dialog) {
    const QWidget* window = automation::DialogWidgetOf(dialog);
    return window != nullptr && window->windowHandle() != nullptr &&
           window->windowHandle()->isExposed();
}

void EndApplication() {
    afx::ShutDownUi();
    delete QCoreApplication::instance();
}

} // namespace afxtest
