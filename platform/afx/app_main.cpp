// The process's entry point: the Qt application, then the framework's application object.
#include <QApplication>

#include "platform/afx/window_table.h"
#include "platform/afx/winapp.h"

int main(int argc, char** argv) {
    int status = 0;
    {
        QApplication application(argc, argv);
        QApplication::setApplicationName(QStringLiteral("fwload"));
        // Dialogs end through the framework, never because their last window closed.
        QApplication::setQuitOnLastWindowClosed(false);
        afx::AttachUiThread();
        status = afx::RunApplication();
        // Threads still running may call in: from now on they are answered at once.
        afx::ShutDownUi();
    }
    return status;
}
