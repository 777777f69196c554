// The top-level widget of a dialog: turns Qt's events into the dialog's messages.
#pragma once

#include <QDialog>

#include "platform/afx/afxwin.h"

namespace afx {

class DialogWidget : public QDialog {
public:
    DialogWidget(HWND hwnd, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
    // The close box is the window menu's Close: WM_SYSCOMMAND SC_CLOSE.
    void closeEvent(QCloseEvent* event) override;
    // Enter on a push button clicks it; Enter elsewhere is IDOK, Escape IDCANCEL.
    void keyPressEvent(QKeyEvent* event) override;
    // The window menu's items, offered on a right click.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void reject() override;

private:
    HWND m_hwnd;
};

} // namespace afx
