#include <QWidget>

#include "platform/afx/detail/control_text.h"
#include "platform/afx/detail/dialog_window.h"
#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/resources.h"
#include "platform/afx/detail/system_menu.h"
#include "platform/afx/detail/window_handles.h"
#include "platform/afx/detail/window_table.h"
#include "platform/win32/win32.h"

#include <QTimer>

using afx::CallOnWindow;
using afx::FindWindowRecord;

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::~CWnd() {
    // A window whose object goes away goes with it; a bound control stays with its dialog.
    if (m_hWnd == nullptr || !afx::IsLiveWindow(m_hWnd)) {
        return;
    }
    afx::RunOnWindow(m_hWnd, [this] {
        const auto record = FindWindowRecord(m_hWnd);
        if (record != nullptr && record->owner == this) {
            afx::DestroyDialogWindow(m_hWnd, false, afx::WidgetDeletion::Now);
        }
    });
}

HWND CWnd::GetSafeHwnd() const {
    return afx::IsInertWindowHandle(m_hWnd) ? nullptr : m_hWnd;
}

CWnd* CWnd::GetDlgItem(int nID) const {
    return CallOnWindow<CWnd*>(m_hWnd, afx::InertWindow(), [hwnd = m_hWnd, nID]() -> CWnd* {
        if (FindWindowRecord(hwnd) == nullptr) {
            return afx::InertWindow();
        }
        const auto control = afx::FindControl(hwnd, nID);
        return control != nullptr ? afx::ControlObjectOf(*control) : nullptr;
    });
}

BOOL CWnd::EnableWindow(BOOL bEnable) {
    return CallOnWindow<BOOL>(m_hWnd, FALSE, [hwnd = m_hWnd, bEnable] {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr || record->widget == nullptr) {
            return FALSE;
        }
        // The result tells whether the window was disabled before.
        const bool wasDisabled = record->widget->testAttribute(Qt::WA_Disabled);
        record->widget->setEnabled(bEnable != FALSE);
        return wasDisabled ? TRUE : FALSE;
    });
}

void CWnd::SetWindowText(LPCTSTR lpszString) {
    std::u16string text = lpszString != nullptr ? lpszString : u"";
    afx::RunOnWindow(m_hWnd, [hwnd = m_hWnd, text = std::move(text)]() mutable {
        if (const auto record = FindWindowRecord(hwnd)) {
            afx::SetWindowTextOf(*record, std::move(text));
        }
    });
}

int CWnd::GetWindowTextLength() const {
    return CallOnWindow<int>(m_hWnd, 0, [hwnd = m_hWnd] {
        const auto record = FindWindowRecord(hwnd);
        return record != nullptr ? static_cast<int>(record->text.size()) : 0;
    });
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    return CallOnWindow<UINT_PTR>(m_hWnd, 0, [hwnd = m_hWnd, nIDEvent, nElapse]() -> UINT_PTR {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr || record->widget == nullptr) {
            return 0;
        }
        QTimer*& timer = record->timers[nIDEvent];
        if (timer == nullptr) {
            timer = new QTimer(record->widget);
            QObject::connect(timer, &QTimer::timeout, [hwnd, nIDEvent] {
                afx::DispatchMessageTo(hwnd, WM_TIMER, nIDEvent, 0);
            });
        }
        // Setting an existing timer again restarts it with the new period.
        timer->start(static_cast<int>(nElapse));
        return nIDEvent;
    });
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return CallOnWindow<BOOL>(m_hWnd, FALSE, [hwnd = m_hWnd, nIDEvent] {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr) {
            return FALSE;
        }
        const auto it = record->timers.find(nIDEvent);
        if (it == record->timers.end()) {
            return FALSE;
        }
        delete it->second;
        record->timers.erase(it);
        return TRUE;
    });
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    return CallOnWindow<BOOL>(m_hWnd, FALSE, [this, bSaveAndValidate] {
        CDataExchange exchange(this, bSaveAndValidate);
        DoDataExchange(&exchange);
        return TRUE;
    });
}

void CWnd::DoDataExchange(CDataExchange*) {}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
    return CallOnWindow<CMenu*>(m_hWnd, nullptr, [hwnd = m_hWnd, bRevert]() -> CMenu* {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr || !record->hasSystemMenu) {
            return nullptr;
        }
        if (bRevert) {
            record->systemMenu.clear();
            return nullptr;
        }
        return afx::SystemMenuOf(hwnd);
    });
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
    return CallOnWindow<HICON>(m_hWnd, nullptr, [hwnd = m_hWnd, hIcon, bBigIcon] {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr || record->widget == nullptr) {
            return HICON{};
        }
        HICON& slot = bBigIcon ? record->bigIcon : record->smallIcon;
        const HICON previous = slot;
        slot = hIcon;
        // Qt has one window icon at several sizes: the large icon, or else the small one.
        record->widget->setWindowIcon(
            afx::IconFromHandle(record->bigIcon != nullptr ? record->bigIcon : record->smallIcon));
        return previous;
    });
}

BOOL CWnd::IsIconic() const {
    return CallOnWindow<BOOL>(m_hWnd, FALSE, [hwnd = m_hWnd] {
        const auto record = FindWindowRecord(hwnd);
        return record != nullptr && record->widget != nullptr && record->widget->isMinimized()
                   ? TRUE
                   : FALSE;
    });
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    *lpRect = CallOnWindow<RECT>(m_hWnd, RECT{0, 0, 0, 0}, [hwnd = m_hWnd] {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr || record->widget == nullptr) {
            return RECT{0, 0, 0, 0};
        }
        return RECT{0, 0, record->widget->width(), record->widget->height()};
    });
}

BOOL CWnd::DestroyWindow() {
    return CallOnWindow<BOOL>(m_hWnd, FALSE, [hwnd = m_hWnd] {
        afx::DestroyDialogWindow(hwnd, true, afx::WidgetDeletion::Later);
        return TRUE;
    });
}

void CWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    DefWindowProc(WM_SYSCOMMAND, nID, lParam);
}

void CWnd::OnPaint() {
    DefWindowProc(WM_PAINT, 0, 0);
}

HCURSOR CWnd::OnQueryDragIcon() {
    return nullptr;
}

void CWnd::OnTimer(UINT_PTR) {}

void CWnd::OnDestroy() {}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (const afx::MessageThunk handler = FindMessageHandler(message, wParam)) {
        return handler(this, wParam, lParam);
    }
    return DefWindowProc(message, wParam, lParam);
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    (void)lParam;
    switch (message) {
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return afx::DispatchMessageTo(m_hWnd, WM_CLOSE, 0, 0);
        }
        return 0;
    case WM_CLOSE:
        DestroyWindow();
        return 0;
    default:
        // Painting, timers, erasing the icon's background: Qt has done what is needed.
        return 0;
    }
}

LRESULT SendMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto result = std::make_shared<LRESULT>(0);
    const bool delivered =
        hWnd != nullptr && afx::RunOnUiThread(hWnd, [hWnd, message, wParam, lParam, result] {
            *result = afx::DispatchMessageTo(hWnd, message, wParam, lParam);
        });
    if (!delivered) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    return *result;
}

BOOL IsWindow(HWND hWnd) {
    return hWnd != nullptr && afx::IsLiveWindow(hWnd) ? TRUE : FALSE;
}
