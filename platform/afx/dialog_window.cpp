#include "platform/afx/detail/dialog_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include "platform/afx/detail/control_text.h"
#include "platform/afx/detail/control_widgets.h"
#include "platform/afx/detail/dialog_units.h"
#include "platform/afx/detail/dialog_widget.h"
#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/resources.h"
#include "platform/afx/detail/window_table.h"

namespace afx {
namespace {

// Marks a message box or picker that was closed because its dialog ended.
constexpr char ABANDONED[] = "afxAbandoned";

std::u16string textOf(LPCTSTR text) {
    return text != nullptr ? std::u16string(text) : std::u16string();
}

Qt::WindowFlags windowFlagsOf(const AFX_DLGTEMPLATE& tpl) {
    Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint;
    if ((tpl.style & WS_CAPTION) != 0) {
        flags |= Qt::WindowTitleHint;
    }
    if ((tpl.style & WS_SYSMENU) != 0) {
        flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
    return flags;
}

void createControls(const AFX_DLGTEMPLATE& tpl, WindowRecord& dialog, DialogWidget& widget) {
    QWidget* previousTabStop = nullptr;
    std::vector<QWidget*> groupBoxes;
    for (int index = 0; index < tpl.itemCount; ++index) {
        const AFX_DLGITEM& item = tpl.items[index];
        auto control = std::make_shared<WindowRecord>();
        QWidget* const controlWidget = CreateControlWidget(item, &widget, control->kind);
        if (controlWidget == nullptr) {
            continue;
        }
        control->parent = dialog.hwnd;
        control->controlId = item.id;
        control->templateIndex = index;
        control->style = item.style;
        control->widget = controlWidget;
        const HWND controlHwnd = RegisterWindow(control, false);
        dialog.controls.push_back(controlHwnd);

        controlWidget->setGeometry(
            DialogUnitsToPixels(dialog.baseUnits, item.x, item.y, item.cx, item.cy));
        SetWindowTextOf(*control, textOf(item.text));
        ShowProgress(*control);
        controlWidget->setVisible((item.style & WS_VISIBLE) != 0);

        if (auto* button = qobject_cast<QAbstractButton*>(controlWidget)) {
            const HWND dialogHwnd = dialog.hwnd;
            const int id = item.id;
            QObject::connect(button, &QAbstractButton::clicked, [dialogHwnd, id, controlHwnd] {
                NotifyCommand(dialogHwnd, id, controlHwnd);
            });
        }
        if (control->kind == ControlKind::GroupBox) {
            groupBoxes.push_back(controlWidget);
        }
        if ((controlWidget->focusPolicy() & Qt::TabFocus) != 0) {
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, controlWidget);
            }
            previousTabStop = controlWidget;
        }
    }
    for (QWidget* group : groupBoxes) {
        group->lower();
    }
}

void closeOpenBoxes(QWidget& widget) {
    for (QDialog* box : widget.findChildren<QDialog*>()) {
        if (dynamic_cast<DialogWidget*>(box) == nullptr && box->isVisible()) {
            box->setProperty(ABANDONED, true);
            box->reject();
        }
    }
}

std::vector<HWND> ownedDialogs(HWND owner) {
    std::vector<HWND> owned;
    for (const HWND dialog : LiveDialogs()) {
        const auto record = FindWindowRecord(dialog);
        if (record != nullptr && record->parent == owner) {
            owned.push_back(dialog);
        }
    }
    return owned;
}

void focusFirstTabStop(const WindowRecord& dialog) {
    for (const HWND control : dialog.controls) {
        const auto record = FindWindowRecord(control);
        if (record != nullptr && record->widget != nullptr &&
            (record->widget->focusPolicy() & Qt::TabFocus) != 0 && record->widget->isEnabled() &&
            !record->widget->isHidden()) {
            record->widget->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

} // namespace

QWidget* OwnerWidgetFor(HWND requestedOwner) {
    HWND owner = requestedOwner;
    if (owner == nullptr || !IsLiveWindow(owner)) {
        owner = DefaultOwnerWindow();
    }
    const auto record = FindWindowRecord(owner);
    return record != nullptr ? record->widget.data() : nullptr;
}

HWND CreateDialogWindow(CDialog& dialog, UINT templateId, HWND ownerWindow) {
    const AFX_DLGTEMPLATE* tpl = FindDialogTemplate(templateId);
    if (tpl == nullptr || QApplication::instance() == nullptr) {
        return nullptr;
    }
    AttachUiThread();
    const CWinApp* app = AfxGetApp();
    const bool isMainWindow = app != nullptr && app->m_pMainWnd == &dialog;
    // A dialog without an owner of its own belongs to the main window.
    HWND ownerHwnd = ownerWindow;
    if (ownerHwnd == nullptr && !isMainWindow) {
        ownerHwnd = MainWindow();
    }
    const auto ownerRecord = FindWindowRecord(ownerHwnd);

    auto record = std::make_shared<WindowRecord>();
    record->kind = ControlKind::Dialog;
    record->style = tpl->style;
    record->owner = &dialog;
    record->hasSystemMenu = (tpl->style & WS_SYSMENU) != 0;
    record->parent = ownerRecord != nullptr ? ownerHwnd : nullptr;
    const HWND hwnd = RegisterWindow(record, isMainWindow);
    dialog.m_hWnd = hwnd;

    auto* widget =
        new DialogWidget(hwnd, ownerRecord != nullptr ? ownerRecord->widget.data() : nullptr);
    record->widget = widget;
    widget->setWindowFlags(windowFlagsOf(*tpl));
    const QFont font = DialogFont(tpl->pointSize);
    widget->setFont(font);
    record->baseUnits = BaseUnitsOf(font);
    const QRect client = DialogUnitsToPixels(record->baseUnits, 0, 0, tpl->cx, tpl->cy);
    widget->setFixedSize(client.size());
    SetWindowTextOf(*record, textOf(tpl->caption));
    createControls(*tpl, *record, *widget);
    return hwnd;
}

INT_PTR RunModalDialog(HWND hwnd, BOOL focusFirstControl) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr) {
        return -1;
    }
    QPointer<QWidget> widget = record->widget;
    if (!record->endRequested && widget != nullptr) {
        widget->setWindowModality(Qt::ApplicationModal);
        if (focusFirstControl) {
            focusFirstTabStop(*record);
        }
        widget->show();
        QEventLoop loop;
        record->modalLoop = &loop;
        loop.exec();
        record->modalLoop = nullptr;
    }
    if (IsLiveWindow(hwnd)) {
        DestroyDialogWindow(hwnd, true, WidgetDeletion::Now);
    } else {
        delete widget.data();
    }
    return record->result;
}

void ShowModelessDialog(HWND hwnd, BOOL focusFirstControl) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr || record->widget == nullptr) {
        return;
    }
    if (focusFirstControl) {
        focusFirstTabStop(*record);
    }
    if ((record->style & WS_VISIBLE) != 0) {
        record->widget->show();
    }
}

void EndDialogWindow(HWND hwnd, int result) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr) {
        return;
    }
    record->result = result;
    record->endRequested = true;
    for (const HWND owned : ownedDialogs(hwnd)) {
        EndDialogWindow(owned, IDCANCEL);
    }
    if (record->widget != nullptr) {
        closeOpenBoxes(*record->widget);
    }
    if (record->modalLoop != nullptr) {
        record->modalLoop->exit();
    } else {
        DestroyDialogWindow(hwnd, true, WidgetDeletion::Later);
    }
}

void DestroyDialogWindow(HWND hwnd, bool sendDestroy, WidgetDeletion deletion) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr) {
        return;
    }
    if (sendDestroy) {
        DispatchMessageTo(hwnd, WM_DESTROY, 0, 0);
    }
    for (const HWND owned : ownedDialogs(hwnd)) {
        DestroyDialogWindow(owned, sendDestroy, WidgetDeletion::Later);
    }
    for (auto& [id, timer] : record->timers) {
        delete timer;
    }
    record->timers.clear();
    record->endRequested = true;
    if (record->modalLoop != nullptr) {
        record->modalLoop->exit();
    }
    for (const HWND control : record->controls) {
        UnregisterWindow(control);
    }
    UnregisterWindow(hwnd);
    record->owner = nullptr;

    QWidget* const widget = record->widget;
    if (widget == nullptr) {
        return;
    }
    closeOpenBoxes(*widget);
    widget->hide();
    if (deletion == WidgetDeletion::Now) {
        delete widget;
    } else {
        widget->deleteLater();
    }
}

} // namespace afx
