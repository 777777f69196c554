// The program's two front ends, as far as Qt is concerned: the window, and the unshown
// dialog of a shell front end.
#include <QApplication>

#include <cstdio>
#include <cstdlib>

#include "platform/afx/front_ends.h"
#include "platform/afx/detail/window_table.h"
#include "platform/afx/detail/winapp.h"
#include "platform/linux/bus/login_manager_bus.h"
#include "platform/linux/bus/modem_manager_bus.h"
#include "platform/linux/modem_manager_check.h"
#include "platform/linux/sleep_inhibitor.h"

namespace afx {
namespace {

int RunQtApplication(int argc, char** argv, const std::function<int()>& body) {
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("fwload"));
        // Desktops match the window to its desktop entry and AppStream metadata by this.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.example.fwload"));
        // Dialogs end through the framework, never because their last window closed.
        QApplication::setQuitOnLastWindowClosed(false);
        AttachUiThread();
        fwlinux::InstallModemManagerQuery();
        // Both front ends keep the machine awake while a transfer runs.
        fwlinux::InstallSleepInhibitCall();
        status = body();
        const bool modemQuestionsBack = fwlinux::StopModemManagerQueries();
        const bool inhibitQuestionsBack = fwlinux::StopSleepInhibitCalls();
        if (!modemQuestionsBack || !inhibitQuestionsBack) {
            // A system bus that never answered holds a thread inside Qt's bus connection,
            // which nothing can cancel; tearing Qt down would wait for it for good.
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(status);
        }
        // Threads still running may call in: from now on they are answered at once.
        ShutDownUi();
    }
    return status;
}

} // namespace

int RunWindowedApplication(int argc, char** argv) {
    // The platform is Qt's choice, or QT_QPA_PLATFORM's: in a Wayland session (WAYLAND_DISPLAY
    // or XDG_SESSION_TYPE=wayland) Qt takes its wayland plugin, falling back to X11 where
    // the plugin (qt6-wayland) is missing; otherwise X11.
    return RunQtApplication(argc, argv, [] { return RunApplication(); });
}

int RunOffscreen(int argc, char** argv, const std::function<int()>& body) {
    // Never a window on the user's screen, also when a desktop session is around.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Standard error belongs to the updater's messages: Qt's chatter about the unshown
    // platform is no news to a shell user; its criticals still go through.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type == QtCriticalMsg || type == QtFatalMsg) {
            std::fprintf(stderr, "fwload: %s\n", qUtf8Printable(text));
        }
    });
    return RunQtApplication(argc, argv, body);
}

} // namespace afx
