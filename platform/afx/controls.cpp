#include <algorithm>

#include "platform/afx/detail/control_text.h"
#include "platform/afx/detail/control_widgets.h"
#include "platform/afx/detail/window_handles.h"
#include "platform/afx/detail/window_table.h"

using afx::CallOnWindow;
using afx::FindWindowRecord;
using afx::RunOnWindow;

void CEdit::SetSel(DWORD dwSelection, BOOL bNoScroll) {
    // The two halves are positions (0xFFFF is beyond any text), not -1.
    SetSel(static_cast<int>(LOWORD(dwSelection)), static_cast<int>(HIWORD(dwSelection)), bNoScroll);
}

void CEdit::SetSel(int nStartChar, int nEndChar, BOOL bNoScroll) {
    RunOnWindow(m_hWnd, [hwnd = m_hWnd, nStartChar, nEndChar, bNoScroll] {
        if (const auto record = FindWindowRecord(hwnd)) {
            afx::SetEditSelection(*record, nStartChar, nEndChar, bNoScroll == FALSE);
        }
    });
}

void CEdit::ReplaceSel(LPCTSTR lpszNewText, BOOL) {
    std::u16string text = lpszNewText != nullptr ? lpszNewText : u"";
    RunOnWindow(m_hWnd, [hwnd = m_hWnd, text = std::move(text)] {
        if (const auto record = FindWindowRecord(hwnd)) {
            afx::ReplaceEditSelection(*record, text);
        }
    });
}

void CProgressCtrl::SetRange(short nLower, short nUpper) {
    RunOnWindow(m_hWnd, [hwnd = m_hWnd, nLower, nUpper] {
        if (const auto record = FindWindowRecord(hwnd)) {
            record->progressLow = nLower;
            record->progressHigh = nUpper;
            record->progressPos = std::clamp(record->progressPos, std::min<int>(nLower, nUpper),
                                             std::max<int>(nLower, nUpper));
            afx::ShowProgress(*record);
        }
    });
}

int CProgressCtrl::SetPos(int nPos) {
    return CallOnWindow<int>(m_hWnd, 0, [hwnd = m_hWnd, nPos] {
        const auto record = FindWindowRecord(hwnd);
        if (record == nullptr) {
            return 0;
        }
        const int previous = record->progressPos;
        record->progressPos = std::clamp(nPos, std::min(record->progressLow, record->progressHigh),
                                         std::max(record->progressLow, record->progressHigh));
        afx::ShowProgress(*record);
        return previous;
    });
}

void CButton::SetCheck(int nCheck) {
    RunOnWindow(m_hWnd, [hwnd = m_hWnd, nCheck] {
        if (const auto record = FindWindowRecord(hwnd)) {
            afx::SetCheckStateOf(*record, nCheck);
        }
    });
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // Bound once; a member still naming a control of an ended dialog is bound afresh.
    if (IsWindow(rControl.m_hWnd)) {
        return;
    }
    RunOnWindow(pDX->m_pDlgWnd->m_hWnd, [pDX, nIDC, &rControl] {
        if (const auto control = afx::FindControl(pDX->m_pDlgWnd->m_hWnd, nIDC)) {
            rControl.m_hWnd = control->hwnd;
        }
    });
}

void DDX_Check(CDataExchange* pDX, int nIDC, int& value) {
    RunOnWindow(pDX->m_pDlgWnd->m_hWnd, [pDX, nIDC, &value] {
        const auto control = afx::FindControl(pDX->m_pDlgWnd->m_hWnd, nIDC);
        if (control == nullptr) {
            return;
        }
        if (pDX->m_bSaveAndValidate) {
            value = afx::CheckStateOf(*control);
        } else {
            afx::SetCheckStateOf(*control, value);
        }
    });
}
