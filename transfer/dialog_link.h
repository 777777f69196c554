// The download worker's link to the main dialog: the dialog's port object under its write
// lock, its pauses, timer 2, DOWNLOAD and the message boxes, as the window has them; and
// logind's inhibitor, held while the run's transfer goes on (window and shell alike).
#pragma once

#include "transfer/worker_link.h"

class CfwloadDlg;
class CMycomm;

class DialogWorkerLink final : public WorkerLink {
public:
    explicit DialogWorkerLink(CfwloadDlg& dlg);

    int Purge() override;
    void Write(const void* data, DWORD length) override;
    bool StopRequested() const override;
    bool PortGone() const override;
    DeviceModel Model() const override;
    CString ModelName() const override;
    void DelayMicroseconds(double us) override;
    void SleepMilliseconds(DWORD ms) override;
    std::uint32_t WakeCount() const override;
    void AwaitWake(std::uint32_t seen) override;
    void EnableDownload(bool enable) override;
    void StartProgressTimer() override;
    void StopProgressTimer() override;
    int MessageBox(LPCTSTR text, UINT type) override;

    void OnStatusText(const CString& text) override;
    void OnMessageBox(UpdaterMessage which, int kind, const CString& text) override;
    void OnFileStart(int kind, const CString& path) override;
    void OnFileLoaded(int kind, std::uint64_t contentBytes) override;
    void OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) override;
    void OnFileEnd(const FileEnd& end) override;
    void OnRunEnd(const RunEnd& end) override;

private:
    // The dialog's listener, if any: told without waiting for it.
    UpdaterListener* Listener() const;

    CfwloadDlg& m_dlg;
    // The port the run was started on: the scan leaves it alone until the run ends.
    CMycomm* const m_port;
};
