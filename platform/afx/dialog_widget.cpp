#include "platform/afx/detail/dialog_widget.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>

#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/paint.h"
#include "platform/afx/detail/system_menu.h"

namespace afx {

DialogWidget::DialogWidget(HWND hwnd, QWidget* parent) : QDialog(parent), m_hwnd(hwnd) {}

void DialogWidget::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    PaintWindow(m_hwnd, this);
}

void DialogWidget::closeEvent(QCloseEvent* event) {
    event->ignore();
    DispatchMessageTo(m_hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
}

void DialogWidget::keyPressEvent(QKeyEvent* event) {
    const bool plain =
        event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (auto* button = qobject_cast<QPushButton*>(focusWidget());
            button != nullptr && button->isEnabled()) {
            button->click();
        } else {
            DispatchMessageTo(m_hwnd, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
        }
        return;
    }
    if (plain && event->key() == Qt::Key_Escape) {
        DispatchMessageTo(m_hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return;
    }
    // Not QDialog's: it would accept or reject the dialog on its own.
    QWidget::keyPressEvent(event);
}

void DialogWidget::contextMenuEvent(QContextMenuEvent* event) {
    auto menu = BuildSystemMenu(m_hwnd, this);
    if (menu != nullptr) {
        menu->exec(event->globalPos());
    }
}

void DialogWidget::reject() {
    DispatchMessageTo(m_hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
}

} // namespace afx
