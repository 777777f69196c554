// The application object: shows the main dialog modally and ends the process with it.
#pragma once

#include "platform/afx/afxwin.h"

class CfwloadApp : public CWinApp {
public:
    CfwloadApp();
    ~CfwloadApp() override;

    BOOL InitInstance() override;
};

extern CfwloadApp theApp;
