// The DOWNLOAD button, the worker thread it starts, and the worker's pauses.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "platform/win32/win32.h"
#include "transfer/download_run.h"

void CfwloadDlg::OnBnClickedDownload() {
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    // DOWNLOAD is enabled again only at the very end of a run, so the previous
    // worker has returned or is about to.
    JoinDownloadWorker();
    // Set here as well as by the worker: the scan must leave the port alone from this
    // moment, not from whenever the new thread gets to run.
    g_downloading = 1;
    m_pDownloadThread = AfxBeginThread(DownloadThreadProc, this, THREAD_PRIORITY_NORMAL, 0,
                                       CREATE_SUSPENDED);
    m_pDownloadThread->m_bAutoDelete = FALSE;
    m_pDownloadThread->ResumeThread();
}

UINT CfwloadDlg::DownloadThreadProc(LPVOID pParam) {
    DownloadRun run(*static_cast<CfwloadDlg*>(pParam));
    run.Execute();
    return 0;
}

void CfwloadDlg::DelayMicroseconds(double us) {
    LARGE_INTEGER timeDelta;
    LARGE_INTEGER timeStart;
    LARGE_INTEGER timeEllapsed;
    QueryPerformanceFrequency(&timeDelta);
    const LONGLONG ticks = static_cast<LONGLONG>(static_cast<double>(timeDelta.QuadPart) * us / 1000000.0);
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
