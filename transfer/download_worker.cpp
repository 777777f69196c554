// The DOWNLOAD button, the worker thread it starts, and the worker's pauses.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "comm/mycomm.h"
#include "device/reply_handoff.h"
#include "platform/linux/precise_sleep.h"
#include "platform/win32/win32.h"
#include "transfer/dialog_link.h"
#include "transfer/download_run.h"
#include "transfer/pause_timer.h"

void CfwloadDlg::OnBnClickedDownload() {
    // One run at a time; the rest of a double click lands here while the run is young.
    if (m_runActive) {
        return;
    }
    // Disabled by the press itself, before any later click can be taken.
    GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    // The previous worker has sent its WM_DOWNLOAD_ENDED and only returns now: joining it
    // never waits for this thread.
    JoinDownloadWorker();
    m_runActive = true;
    m_runPort = m_pComm;
    m_runPortLost = false;
    // Set here as well as by the worker: the scan must leave the port alone from this
    // moment, not from whenever the new thread gets to run.
    g_downloading = 1;
    // Told before the worker can report anything of the run.
    if (m_updaterListener != nullptr) {
        m_updaterListener->OnRunStart();
    }
    m_pDownloadThread =
        AfxBeginThread(DownloadThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    m_pDownloadThread->m_bAutoDelete = FALSE;
    m_pDownloadThread->ResumeThread();
}

UINT CfwloadDlg::DownloadThreadProc(LPVOID pParam) {
    // Its pauses sleep to their deadlines: the sleeps must end on time.
    fwlinux::KeepThisThreadsTimersPrecise();
    DialogWorkerLink link(*static_cast<CfwloadDlg*>(pParam));
    DownloadRun run(link);
    run.Execute();
    ReachStepPoint(StepPoint::RunEnded);
    return 0;
}

LRESULT CfwloadDlg::OnDownloadEnded(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_runActive = false;
    // Given back only with a device behind it: a tick that tore the link down since the
    // run cleared g_downloading has disabled DOWNLOAD, and it stays so; a device that
    // vanished during the run gets it back only when one is connected again.
    const bool samePortAlive = m_pComm != nullptr && m_pComm == m_runPort && !RunPortLost();
    if (samePortAlive && g_bootloaderSeen == 1) {
        GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE);
    }
    return 0;
}

void CfwloadDlg::DelayMicroseconds(double us) {
    // The pause sleeps to its deadline on the monotonic clock and spins only the last
    // stretch: it lasts as long as a busy-wait on the performance counter would, without
    // holding a core. A dialog that is ending, or a device that is gone, wakes the sleep
    // and ends the pause at once.
    MonotonicPauseTimer pause([this] { return m_stopDownload.load() || RunPortLost(); });
    RunPause(us, pause);
}

void CfwloadDlg::RequestDownloadStop() {
    {
        std::lock_guard<std::mutex> lock(m_portWriteLock);
        m_stopDownload = true;
    }
    WakeWorker();
}

bool CfwloadDlg::RunPortLost() const {
    return m_runPortLost.load() || (m_runPort != nullptr && m_runPort->m_hungUp.load());
}

void CfwloadDlg::WatchRunPort() {
    if (g_downloading != 1 || m_runPortLost || m_runPort == nullptr) {
        return;
    }
    if (!MapListsPort(m_portNameSetting)) {
        m_runPortLost = true;
        WakeWorker();
    }
}

void CfwloadDlg::JoinDownloadWorker() {
    if (m_pDownloadThread != nullptr) {
        WaitForSingleObject(m_pDownloadThread->m_hThread, INFINITE);
        delete m_pDownloadThread;
        m_pDownloadThread = nullptr;
    }
}

void CfwloadDlg::StopDownloadWorker() {
    RequestDownloadStop();
    JoinDownloadWorker();
}
