#include "transfer/dialog_link.h"

#include <mutex>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "device/reply_handoff.h"
#include "platform/linux/sleep_inhibitor.h"
#include "platform/win32/win32.h"

DialogWorkerLink::DialogWorkerLink(CfwloadDlg& dlg) : m_dlg(dlg), m_port(dlg.m_pComm) {}

int DialogWorkerLink::Purge() {
    std::lock_guard<std::mutex> lock(m_dlg.m_portWriteLock);
    if (m_dlg.m_stopDownload || m_port == nullptr) {
        return 0;
    }
    m_port->Purge();
    return m_port->m_receivedBeforePurge;
}

void DialogWorkerLink::Write(const void* data, DWORD length) {
    // Under the same lock as the stop request: once the window is being destroyed,
    // nothing more reaches the device.
    std::lock_guard<std::mutex> lock(m_dlg.m_portWriteLock);
    if (!m_dlg.m_stopDownload && m_port != nullptr) {
        m_port->Write(data, length);
    }
}

bool DialogWorkerLink::StopRequested() const {
    return m_dlg.m_stopDownload.load();
}

bool DialogWorkerLink::PortGone() const {
    return m_dlg.RunPortLost();
}

DeviceModel DialogWorkerLink::Model() const {
    return m_dlg.m_deviceModel.load();
}

CString DialogWorkerLink::ModelName() const {
    std::lock_guard<std::mutex> lock(g_textLock);
    return m_dlg.m_bannerModel;
}

void DialogWorkerLink::DelayMicroseconds(double us) {
    m_dlg.DelayMicroseconds(us);
}

void DialogWorkerLink::SleepMilliseconds(DWORD ms) {
    Sleep(ms);
}

std::uint32_t DialogWorkerLink::WakeCount() const {
    return WorkerWakeCount();
}

void DialogWorkerLink::AwaitWake(std::uint32_t seen) {
    AwaitWorkerWake(seen);
}

void DialogWorkerLink::EnableDownload(bool enable) {
    m_dlg.GetDlgItem(IDC_DOWNLOAD)->EnableWindow(enable ? TRUE : FALSE);
}

void DialogWorkerLink::StartProgressTimer() {
    m_dlg.SetTimer(CfwloadDlg::TIMER_PROGRESS, CfwloadDlg::TIMER_PROGRESS_PERIOD_MS, nullptr);
}

void DialogWorkerLink::StopProgressTimer() {
    m_dlg.KillTimer(CfwloadDlg::TIMER_PROGRESS);
}

int DialogWorkerLink::MessageBox(LPCTSTR text, UINT type) {
    return AfxMessageBox(text, type);
}

UpdaterListener* DialogWorkerLink::Listener() const {
    return m_dlg.m_updaterListener;
}

void DialogWorkerLink::OnStatusText(const CString& text) {
    if (UpdaterListener* listener = Listener()) {
        listener->OnStatusText(text);
    }
}

void DialogWorkerLink::OnMessageBox(UpdaterMessage which, int kind, const CString& text) {
    // Every box of the worker ends its run: nothing more goes to the device, and the box
    // may wait for the operator for hours. The machine may sleep again.
    fwlinux::UpdaterSleepInhibitor().Release();
    if (UpdaterListener* listener = Listener()) {
        listener->OnMessageBox(which, kind, text);
    }
}

void DialogWorkerLink::OnFileStart(int kind, const CString& path) {
    if (UpdaterListener* listener = Listener()) {
        listener->OnFileStart(kind, path);
    }
}

void DialogWorkerLink::OnFileLoaded(int kind, std::uint64_t contentBytes) {
    if (UpdaterListener* listener = Listener()) {
        listener->OnFileLoaded(kind, contentBytes);
    }
    // The file passed its checks and nothing of it has gone to the device yet: from here
    // to the run's end the machine must not sleep. The run's first file asks logind, and
    // its opening command waits for the answer, never past the system bus's deadline: the
    // inhibitor is in place before the device is written to, and the wait falls where
    // the device idles between commands anyway, outside the protocol's timing. A later
    // file of the run finds it held, or its question answered or given up.
    fwlinux::SleepInhibitor& inhibitor = fwlinux::UpdaterSleepInhibitor();
    inhibitor.Hold();
    inhibitor.AwaitHeld([this] { return StopRequested() || PortGone(); });
}

void DialogWorkerLink::OnProgress(int kind, std::uint64_t bytesSent, std::uint64_t totalBytes) {
    if (UpdaterListener* listener = Listener()) {
        listener->OnProgress(kind, bytesSent, totalBytes);
    }
}

void DialogWorkerLink::OnFileEnd(const FileEnd& end) {
    if (UpdaterListener* listener = Listener()) {
        listener->OnFileEnd(end);
    }
}

void DialogWorkerLink::OnRunEnd(const RunEnd& end) {
    // However the run ended (the window closing among others), and before anyone hears of
    // it: a shell that exits at once leaves nothing to the kernel's closing.
    fwlinux::UpdaterSleepInhibitor().Release();
    if (UpdaterListener* listener = Listener()) {
        listener->OnRunEnd(end);
    }
    // A closing window is told nothing: it is being torn down.
    if (end.outcome != RunOutcome::Stopped) {
        m_dlg.SendMessage(CfwloadDlg::WM_DOWNLOAD_ENDED, 0, 0);
    }
}
