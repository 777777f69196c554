// The DOWNLOAD button, the worker thread it starts, and the worker's pauses.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "platform/win32/win32.h"
#include "transfer/download_run.h"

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
    // Set here as well as by the worker: the scan must leave the port alone from this
    // moment, not from whenever the new thread gets to run.
    g_downloading = 1;
    m_pDownloadThread =
        AfxBeginThread(DownloadThreadProc, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    m_pDownloadThread->m_bAutoDelete = FALSE;
    m_pDownloadThread->ResumeThread();
}

UINT CfwloadDlg::DownloadThreadProc(LPVOID pParam) {
    DownloadRun run(*static_cast<CfwloadDlg*>(pParam));
    run.Execute();
    ReachStepPoint(StepPoint::RunEnded);
    return 0;
}

LRESULT CfwloadDlg::OnDownloadEnded(WPARAM /*wParam*/, LPARAM /*lParam*/) {
    m_runActive = false;
    // Given back only with a device behind it: a tick that tore the link down since the
    // run cleared g_downloading has disabled DOWNLOAD, and it stays so.
    if (m_pComm != nullptr && g_bootloaderSeen == 1) {
        GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE);
    }
    return 0;
}

void CfwloadDlg::DelayMicroseconds(double us) {
    LARGE_INTEGER timeDelta;
    LARGE_INTEGER timeStart;
    LARGE_INTEGER timeEllapsed;
    QueryPerformanceFrequency(&timeDelta);
    const LONGLONG ticks =
        static_cast<LONGLONG>(static_cast<double>(timeDelta.QuadPart) * us / 1000000.0);
    QueryPerformanceCounter(&timeStart);
    do {
        QueryPerformanceCounter(&timeEllapsed);
        // A dialog that is ending does not wait for the worker's pauses.
    } while (timeEllapsed.QuadPart - timeStart.QuadPart < ticks && !m_stopDownload.load());
}

void CfwloadDlg::RequestDownloadStop() {
    std::lock_guard<std::mutex> lock(m_portWriteLock);
    m_stopDownload = true;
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
