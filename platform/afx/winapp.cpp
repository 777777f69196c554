#include "platform/afx/detail/winapp.h"

#include <QEventLoop>
#include <QTimer>

#include "platform/afx/afxwin.h"
#include "platform/afx/detail/resources.h"
#include "platform/afx/detail/window_table.h"

namespace {

// Constant-initialised, so set before any dynamic initialisation constructs the app.
CWinApp* g_application = nullptr;

} // namespace

CWinApp::CWinApp(LPCTSTR lpszAppName) : m_appName(lpszAppName) {
    if (lpszAppName != nullptr) {
        m_pszAppName = m_appName.GetString();
    }
    g_application = this;
}

CWinApp::~CWinApp() {
    if (g_application == this) {
        g_application = nullptr;
    }
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}

int CWinApp::ExitInstance() {
    return 0;
}

// Nothing is stored: the key name is only handed over.
void CWinApp::SetRegistryKey(LPCTSTR) {}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return afx::FindIconHandle(nIDResource);
}

CWinApp* AfxGetApp() {
    return g_application;
}

// Controls need no container support here.
void AfxEnableControlContainer() {}

namespace afx {

int RunApplication() {
    CWinApp* app = AfxGetApp();
    if (app == nullptr) {
        return 1;
    }
    if (app->InitInstance()) {
        QEventLoop loop;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, &loop, [&loop] {
            if (LiveDialogs().empty()) {
                loop.quit();
            }
        });
        watch.start(50);
        loop.exec();
    }
    return app->ExitInstance();
}

} // namespace afx
