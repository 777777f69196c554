// The dialog framework the updater is written against: application and thread objects,
// windows, dialogs built from templates, controls, data exchange, message boxes and the
// file-open picker. Realised on Qt 6 Widgets; this header includes no Qt header.
//
// Threads: every CWnd operation, SendMessageW and AfxMessageBox may be called from any
// thread. Off the user-interface thread the call runs on the user-interface thread while
// the caller waits. On a window that no longer exists (or that goes away while the caller
// waits) it does nothing and returns 0 / FALSE at once.
#pragma once

#include "platform/afx/afx_object.h"
#include "platform/afx/afx_string.h"
#include "platform/afx/afxres.h"
#include "platform/win32/win32_types.h"

// Constants of the framework's calls (guarded: win32_types.h may come to hold them too).
#ifndef WM_INITDIALOG
#define WM_INITDIALOG 0x0110
#endif
#ifndef SM_CXICON
#define SM_CXICON 11
#endif
#ifndef SM_CYICON
#define SM_CYICON 12
#endif
#ifndef MF_STRING
#define MF_STRING 0x00000000u
#endif
#ifndef MF_SEPARATOR
#define MF_SEPARATOR 0x00000800u
#endif
#ifndef BST_UNCHECKED
#define BST_UNCHECKED 0
#endif
#ifndef BST_CHECKED
#define BST_CHECKED 1
#endif
#ifndef BST_INDETERMINATE
#define BST_INDETERMINATE 2
#endif
#ifndef OFN_OVERWRITEPROMPT
#define OFN_OVERWRITEPROMPT 0x00000002u
#endif
#ifndef OFN_HIDEREADONLY
#define OFN_HIDEREADONLY 0x00000004u
#endif
#ifndef OFN_PATHMUSTEXIST
#define OFN_PATHMUSTEXIST 0x00000800u
#endif
#ifndef OFN_FILEMUSTEXIST
#define OFN_FILEMUSTEXIST 0x00001000u
#endif
#ifndef MB_OKCANCEL
#define MB_OKCANCEL 0x00000001u
#endif
#ifndef MB_YESNO
#define MB_YESNO 0x00000004u
#endif
#ifndef MB_TYPEMASK
#define MB_TYPEMASK 0x0000000Fu
#endif
#ifndef IDYES
#define IDYES 6
#endif
#ifndef IDNO
#define IDNO 7
#endif
#ifndef ID_HELP
#define ID_HELP 0xE146
#endif

class CWnd;
class CMenu;

struct CRect : RECT {
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
};

// The direction and the dialog of one data exchange (UpdateData).
class CDataExchange {
public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate)
        : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}
    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)

public:
    CWnd() = default;
    ~CWnd() override;

    // An opaque id looked up in the framework's window table; never reused, so the id of
    // a window that has gone stays invalid (IsWindow is false).
    HWND m_hWnd = nullptr;

    // Null when there is no window, also for the inert object GetDlgItem hands out.
    HWND GetSafeHwnd() const;
    // The control with that id; nullptr when the dialog has no such control. On a window
    // that no longer exists, an inert window whose operations do nothing.
    CWnd* GetDlgItem(int nID) const;
    BOOL EnableWindow(BOOL bEnable = TRUE);
    void SetWindowText(LPCTSTR lpszString);
    int GetWindowTextLength() const;

    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer);
    BOOL KillTimer(UINT_PTR nIDEvent);

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    virtual void DoDataExchange(CDataExchange* pDX);

    CMenu* GetSystemMenu(BOOL bRevert);
    HICON SetIcon(HICON hIcon, BOOL bBigIcon);
    BOOL IsIconic() const;
    void GetClientRect(LPRECT lpRect) const;
    BOOL DestroyWindow();

    // Default handlers, called by a derived class's handler to get the usual behaviour.
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnTimer(UINT_PTR nIDEvent);
    void OnDestroy();

    // Every message reaches the window here: the message map (this class's, then its
    // bases'), then the default handling.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

class CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)

public:
    explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
    ~CDialog() override;

    // Creates the dialog, runs it until EndDialog and destroys it; the EndDialog value,
    // or -1 when the dialog could not be created.
    virtual INT_PTR DoModal();
    // Creates the dialog without running a loop of its own (modeless).
    BOOL Create(UINT nIDTemplate, CWnd* pParentWnd = nullptr);

    virtual BOOL OnInitDialog();
    // UpdateData(TRUE), then EndDialog(IDOK).
    virtual void OnOK();
    // EndDialog(IDCANCEL).
    virtual void OnCancel();
    void EndDialog(int nResult);

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    UINT m_nIDTemplate;
    CWnd* m_pParentWnd;

    DECLARE_MESSAGE_MAP()
};

class CEdit : public CWnd {
public:
    // Low word: start, high word: end; 0xFFFFFFFF puts the caret at the end of the text.
    void SetSel(DWORD dwSelection, BOOL bNoScroll = FALSE);
    // An end of -1 means the end of the text; a start of -1 removes the selection.
    void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
    // Replaces the selection (or inserts at the caret) and leaves the caret after it.
    void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
};

class CProgressCtrl : public CWnd {
public:
    void SetRange(short nLower, short nUpper);
    // Returns the previous position; positions outside the range are clamped to it.
    int SetPos(int nPos);
};

class CButton : public CWnd {
public:
    void SetCheck(int nCheck);
};

// A window's system menu. Linux window managers do not let a program extend the window
// menu, so the dialog offers these items in its context menu (right click); choosing one
// sends WM_SYSCOMMAND with the item's id.
class CMenu {
public:
    CMenu() = default;
    explicit CMenu(HWND owner) : m_owner(owner) {}
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);

private:
    HWND m_owner = nullptr;
};

// Painting on a window while it handles WM_PAINT.
class CPaintDC {
public:
    explicit CPaintDC(CWnd* pWnd);
    ~CPaintDC();
    CPaintDC(const CPaintDC&) = delete;
    CPaintDC& operator=(const CPaintDC&) = delete;

    HDC GetSafeHdc() const { return m_hDC; }
    BOOL DrawIcon(int x, int y, HICON hIcon);

    HDC m_hDC = nullptr;

private:
    struct Painter;
    Painter* m_painter = nullptr;
};

// Binds a control member to the dialog's control (once).
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Exchanges a check box's state (BST_UNCHECKED / BST_CHECKED) with an int.
void DDX_Check(CDataExchange* pDX, int nIDC, int& value);

// Synchronous from any thread: the sender waits until the handler ran on the
// user-interface thread. A window that does not exist, or that goes away while the sender
// waits: returns 0 at once, last error ERROR_INVALID_WINDOW_HANDLE.
LRESULT SendMessageW(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
BOOL IsWindow(HWND hWnd);
int GetSystemMetrics(int nIndex);

using AFX_THREADPROC = UINT (*)(LPVOID);

class CWinThread : public CCmdTarget {
public:
    CWinThread() = default;
    CWinThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam)
        : m_pThreadParams(pParam), m_pfnThreadProc(pfnThreadProc) {}
    // Closes the thread handle.
    ~CWinThread() override;

    // Starts a thread created with CREATE_SUSPENDED; the previous suspend count.
    DWORD ResumeThread();

    CWnd* m_pMainWnd = nullptr;
    // Waitable (WaitForSingleObject) until the routine has returned; owned by this object.
    HANDLE m_hThread = nullptr;
    DWORD m_nThreadID = 0;
    // When TRUE (the default) the object deletes itself once the routine has returned.
    BOOL m_bAutoDelete = TRUE;
    LPVOID m_pThreadParams = nullptr;
    AFX_THREADPROC m_pfnThreadProc = nullptr;
};

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam,
                           int nPriority = THREAD_PRIORITY_NORMAL, UINT nStackSize = 0,
                           DWORD dwCreateFlags = 0,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs = nullptr);

// Shown modally on the user-interface thread, which keeps handling timers and sent
// messages meanwhile; the caller waits for the answer (IDOK, ...). IDCANCEL at once when
// no dialog exists any more, and when the dialog goes away while the box is open.
int AfxMessageBox(LPCTSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// The file-open picker.
class CFileDialog : public CDialog {
public:
    // lpszFilter: "Description|pattern||"; patterns match regardless of letter case.
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                LPCTSTR lpszFilter = nullptr, CWnd* pParentWnd = nullptr, DWORD dwSize = 0,
                BOOL bVistaStyle = TRUE);

    // IDOK when a file was chosen, IDCANCEL otherwise.
    INT_PTR DoModal() override;
    // The absolute path of the chosen file, and its last component.
    CString GetPathName() const;
    CString GetFileName() const;

private:
    // A file handed over by automation::QueueFileHandedToPicker: no picker is shown.
    INT_PTR HandOver(const std::string& path, const std::string& name);

    BOOL m_bOpenFileDialog;
    CString m_defExt;
    CString m_fileName;
    DWORD m_flags;
    CString m_filter;
    CString m_pathName;
    // The name a handed file was given along with its path; empty: the path's own.
    CString m_handedName;
};

class CWinApp : public CWinThread {
public:
    explicit CWinApp(LPCTSTR lpszAppName = nullptr);
    ~CWinApp() override;

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    void SetRegistryKey(LPCTSTR lpszRegistryKey);
    HICON LoadIcon(UINT nIDResource) const;

    // The application's name for message-box titles; nullptr for the process's name.
    LPCTSTR m_pszAppName = nullptr;

private:
    CString m_appName;
};

// The one application object, or nullptr when the program has none.
CWinApp* AfxGetApp();
void AfxEnableControlContainer();
