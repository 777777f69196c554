#include "platform/afx/detail/window_handles.h"

#include <map>
#include <mutex>

namespace afx {

CWnd* ControlObjectOf(const WindowRecord& control) {
    static std::mutex lock;
    static auto* objects = new std::map<HWND, std::unique_ptr<CWnd>>;
    std::lock_guard guard(lock);
    auto& object = (*objects)[control.hwnd];
    if (object == nullptr) {
        switch (control.kind) {
        case ControlKind::Edit:
        case ControlKind::MultiLineEdit:
            object = std::make_unique<CEdit>();
            break;
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
        case ControlKind::GroupBox:
            object = std::make_unique<CButton>();
            break;
        case ControlKind::Progress:
            object = std::make_unique<CProgressCtrl>();
            break;
        default:
            object = std::make_unique<CWnd>();
            break;
        }
        object->m_hWnd = control.hwnd;
    }
    return object.get();
}

namespace {
char g_neverAWindow;
} // namespace

// A handle that never names a live window, so that every call on the inert window
// returns at once, also from a worker while the interface thread waits for it (a null
// handle would mean "no window in particular" and wait for that thread).
bool IsInertWindowHandle(HWND hwnd) {
    return hwnd == reinterpret_cast<HWND>(&g_neverAWindow);
}

CWnd* InertWindow() {
    static auto* inert = [] {
        auto* window = new CWnd;
        window->m_hWnd = reinterpret_cast<HWND>(&g_neverAWindow);
        return window;
    }();
    return inert;
}

std::shared_ptr<WindowRecord> FindControl(HWND dialog, int id) {
    const auto record = FindWindowRecord(dialog);
    if (record == nullptr) {
        return nullptr;
    }
    for (const HWND control : record->controls) {
        auto controlRecord = FindWindowRecord(control);
        if (controlRecord != nullptr && controlRecord->controlId == id) {
            return controlRecord;
        }
    }
    return nullptr;
}

} // namespace afx
