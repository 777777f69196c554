// Small dialogs for the framework's tests: the updater's templates with message maps of
// their own that record what reaches them.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "platform/afx/afx_test.h"
#include "res/resource.h"

#define WM_TEST_PING (WM_USER + 40)
#define WM_TEST_DESTROY_SELF (WM_USER + 41)

// The main template (102) with a handler for some of its controls, a user message and the
// dialog's default commands. Handlers run on the user-interface thread.
class RecordingDialog : public CDialog {
public:
    RecordingDialog() : CDialog(IDD_FWLOAD_DIALOG) {}
    ~RecordingDialog() override;

    CEdit m_log;
    CEdit m_firmwarePath;
    CProgressCtrl m_progress;
    int m_firmware = 0;

    std::vector<int> clicks;             // control ids, in the order their BN_CLICKED arrived
    std::vector<int> firmwareBoxAtClick; // state of check box 1014 seen by its handler
    std::vector<UINT> systemCommands;
    std::vector<UINT_PTR> timerTicks;
    std::vector<LPARAM> pings;
    std::thread::id pingThread;
    int okCount = 0;
    int cancelCount = 0;
    int destroyCount = 0;
    int paintCount = 0;
    bool drawIcon = false;
    HICON icon = nullptr;
    // Set by the ping handler; another thread may wait for it.
    std::atomic<bool> pingHandled{false};

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    void OnCancel() override;

    void OnDownload();
    void OnExit();
    void OnCheckFirmware();
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnTimer(UINT_PTR nIDEvent);
    void OnPaint();
    void OnDestroy();
    LRESULT OnPing(WPARAM wParam, LPARAM lParam);
    LRESULT OnDestroySelf(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()
};

// Creates the dialog modelessly and ends it when the test is over.
class ScopedDialog {
public:
    explicit ScopedDialog(CDialog& dialog, UINT templateId = IDD_FWLOAD_DIALOG);
    ~ScopedDialog();
    ScopedDialog(const ScopedDialog&) = delete;
    ScopedDialog& operator=(const ScopedDialog&) = delete;

private:
    CDialog& m_dialog;
};
