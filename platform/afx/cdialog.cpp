#include "platform/afx/detail/dialog_window.h"
#include "platform/afx/detail/message_dispatch.h"
#include "platform/afx/detail/window_table.h"

IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, &CDialog::OnOK)
ON_COMMAND(IDCANCEL, &CDialog::OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    return afx::CallOnUiThread<INT_PTR>(nullptr, -1, [this]() -> INT_PTR {
        const HWND hwnd = afx::CreateDialogWindow(
            *this, m_nIDTemplate, m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr);
        if (hwnd == nullptr) {
            return -1;
        }
        const BOOL focusFirstControl = OnInitDialog();
        return afx::RunModalDialog(hwnd, focusFirstControl);
    });
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    m_nIDTemplate = nIDTemplate;
    m_pParentWnd = pParentWnd;
    return afx::CallOnUiThread<BOOL>(nullptr, FALSE, [this] {
        const HWND hwnd = afx::CreateDialogWindow(
            *this, m_nIDTemplate, m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr);
        if (hwnd == nullptr) {
            return FALSE;
        }
        const BOOL focusFirstControl = OnInitDialog();
        afx::ShowModelessDialog(hwnd, focusFirstControl);
        return TRUE;
    });
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    if (!UpdateData(TRUE)) {
        return;
    }
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::EndDialog(int nResult) {
    afx::RunOnUiThread(m_hWnd, [hwnd = m_hWnd, nResult] { afx::EndDialogWindow(hwnd, nResult); });
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // A dialog's close is its Cancel.
        return afx::DispatchMessageTo(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}
