#include "platform/afx/automation_test.h"

#include <QAction>
#include <QEventLoop>
#include <QMenu>
#include <QProgressBar>
#include <QTimer>

#include "platform/afx/afx_test_qt.h"
#include "platform/afx/detail/control_widgets.h"
#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/seam_state.h"
#include "platform/afx/detail/system_menu.h"
#include "platform/afx/detail/window_handles.h"
#include "platform/afx/detail/window_table.h"

namespace automation {

void RunFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void SendSysCommand(CWnd& dialog, UINT id) {
    QWidget* const window = DialogWidgetOf(dialog);
    if (window == nullptr) {
        return;
    }
    const auto menu = afx::BuildSystemMenu(dialog.m_hWnd, window);
    if (menu != nullptr) {
        for (QAction* action : menu->actions()) {
            if (!action->isSeparator() && action->data().toULongLong() == id) {
                action->trigger();
                return;
            }
        }
    }
    afx::DispatchMessageTo(dialog.m_hWnd, WM_SYSCOMMAND, id, 0);
}

CString ControlText(CWnd& dialog, int id) {
    const auto control = afx::FindControl(dialog.m_hWnd, id);
    return control != nullptr
               ? CString(control->text.c_str(), static_cast<int>(control->text.size()))
               : CString();
}

bool ControlEnabled(CWnd& dialog, int id) {
    const QWidget* control = ControlWidgetOf(dialog, id);
    return control != nullptr && control->isEnabled();
}

bool ControlVisible(CWnd& dialog, int id) {
    const QWidget* control = ControlWidgetOf(dialog, id);
    return control != nullptr && control->isVisibleTo(DialogWidgetOf(dialog));
}

int ProgressPos(CWnd& dialog, int id) {
    const QWidget* control = ControlWidgetOf(dialog, id);
    const auto* bar = control != nullptr ? control->findChild<QProgressBar*>() : nullptr;
    return bar != nullptr ? bar->value() : -1;
}

int CheckState(CWnd& dialog, int id) {
    const auto control = afx::FindControl(dialog.m_hWnd, id);
    return control != nullptr ? afx::CheckStateOf(*control) : -1;
}

std::vector<MessageBoxSeen> MessageBoxesSeen() {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    return s.boxes;
}

void ClearMessageBoxesSeen() {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    s.boxesCleared += s.boxes.size();
    s.boxes.clear();
}

bool MessageBoxOpen() {
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    return s.boxesOpen > 0;
}

void QueueFilePickerAnswer(std::optional<std::string> path) {
    using Way = afx::seams::FilePickerAnswer::Way;
    afx::seams::SeamState& s = afx::seams::State();
    std::lock_guard guard(s.lock);
    s.pickerAnswers.push_back(path ? afx::seams::FilePickerAnswer{Way::Type, std::move(*path), {}}
                                   : afx::seams::FilePickerAnswer{Way::Cancel, {}, {}});
}

QWidget* TemplateItemWidgetOf(CWnd& dialog, int index) {
    const auto record = afx::FindWindowRecord(dialog.m_hWnd);
    if (record == nullptr) {
        return nullptr;
    }
    for (const HWND control : record->controls) {
        const auto controlRecord = afx::FindWindowRecord(control);
        if (controlRecord != nullptr && controlRecord->templateIndex == index) {
            return controlRecord->widget.data();
        }
    }
    return nullptr;
}

} // namespace automation
