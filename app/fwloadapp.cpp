#include "app/fwloadapp.h"

#include "app/fwloaddlg.h"
#include "platform/win32/win32.h"

CfwloadApp theApp;

CfwloadApp::CfwloadApp() = default;

CfwloadApp::~CfwloadApp() = default;

BOOL CfwloadApp::InitInstance() {
    INITCOMMONCONTROLSEX initCtrls{};
    initCtrls.dwSize = sizeof(initCtrls);
    initCtrls.dwICC = ICC_WIN95_CLASSES;
    InitCommonControlsEx(&initCtrls);

    CWinApp::InitInstance();
    AfxEnableControlContainer();
    // The framework wants a key name; the updater stores nothing under it.
    SetRegistryKey(_T("Local AppWizard-Generated Applications"));

    CfwloadDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // No message loop of our own: the process ends with the dialog.
    return FALSE;
}
