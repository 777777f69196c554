/*
 * Turns the messages and commands that reach a test dialog into counters and lists that tests read
 * afterwards. The message map routes each one to a handler, which records it first and, where the
 * framework has a default, may pass it on to CDialog. A scope guard creates the window without a
 * modal loop and ends it on destruction, so tests drive events themselves.
 */
#include "tests/platform/afx_test_dialogs.h"

#include <gtest/gtest.h>

BEGIN_MESSAGE_MAP(RecordingDialog, CDialog)
ON_BN_CLICKED(IDC_DOWNLOAD, &RecordingDialog::OnDownload)
ON_BN_CLICKED(IDC_EXIT, &RecordingDialog::OnExit)
ON_BN_CLICKED(IDC_CHECK_FIRMWARE, &RecordingDialog::OnCheckFirmware)
ON_WM_SYSCOMMAND()
ON_WM_TIMER()
ON_WM_PAINT()
ON_WM_DESTROY()
ON_MESSAGE(WM_TEST_PING, &RecordingDialog::OnPing)
ON_MESSAGE(WM_TEST_DESTROY_SELF, &RecordingDialog::OnDestroySelf)
END_MESSAGE_MAP()

RecordingDialog::~RecordingDialog() = default;

void RecordingDialog::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATUS_LOG, m_log);
    DDX_Control(pDX, IDC_FIRMWARE_PATH, m_firmwarePath);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Check(pDX, IDC_CHECK_FIRMWARE, m_firmware);
}

void RecordingDialog::OnOK() {
    ++okCount;
    CDialog::OnOK();
}

void RecordingDialog::OnCancel() {
    ++cancelCount;
    CDialog::OnCancel();
}

void RecordingDialog::OnDownload() {
    clicks.push_back(IDC_DOWNLOAD);
}

void RecordingDialog::OnExit() {
    clicks.push_back(IDC_EXIT);
    // An exit click therefore raises cancelCount as well.
    OnCancel();
}

void RecordingDialog::OnCheckFirmware() {
    clicks.push_back(IDC_CHECK_FIRMWARE);
    // Read inside the handler, so it shows whether the box had already changed when the click
    // arrived.
    firmwareBoxAtClick.push_back(automation::CheckState(*this, IDC_CHECK_FIRMWARE));
}

void RecordingDialog::OnSysCommand(UINT nID, LPARAM lParam) {
    systemCommands.push_back(nID);
    CDialog::OnSysCommand(nID, lParam);
}

void RecordingDialog::OnTimer(UINT_PTR nIDEvent) {
    timerTicks.push_back(nIDEvent);
    CDialog::OnTimer(nIDEvent);
}

void RecordingDialog::OnPaint() {
    ++paintCount;
    if (drawIcon) {
        CPaintDC dc(this);
        dc.DrawIcon(0, 0, icon);
    } else {
        CDialog::OnPaint();
    }
}

void RecordingDialog::OnDestroy() {
    ++destroyCount;
    CDialog::OnDestroy();
}

LRESULT RecordingDialog::OnPing(WPARAM wParam, LPARAM lParam) {
    pings.push_back(lParam);
    pingThread = std::this_thread::get_id();
    // Set last, so a thread that sees it true also sees the recorded ping and thread id.
    pingHandled = true;
    return static_cast<LRESULT>(wParam) * 2;
}

LRESULT RecordingDialog::OnDestroySelf(WPARAM, LPARAM) {
    DestroyWindow();
    return 1;
}

ScopedDialog::ScopedDialog(CDialog& dialog, UINT templateId) : m_dialog(dialog) {
    automation::EnsureApplication();
    EXPECT_TRUE(m_dialog.Create(templateId));
}

ScopedDialog::~ScopedDialog() {
    // A test may already have ended the dialog itself.
    if (IsWindow(m_dialog.GetSafeHwnd())) {
        m_dialog.EndDialog(IDCANCEL);
    }
    // Let deferred deletions run so that no widget outlives its test.
    automation::RunFor(0);
}
