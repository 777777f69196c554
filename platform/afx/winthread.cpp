#include "platform/afx/afxwin.h"
#include "platform/win32/win32.h"

namespace {

// Every framework thread starts here: the routine, then the object's self-deletion.
DWORD runWinThread(LPVOID parameter) {
    auto* thread = static_cast<CWinThread*>(parameter);
    const UINT result = thread->m_pfnThreadProc(thread->m_pThreadParams);
    if (thread->m_bAutoDelete) {
        delete thread;
    }
    return result;
}

} // namespace

CWinThread::~CWinThread() {
    if (m_hThread != nullptr) {
        CloseHandle(m_hThread);
    }
}

DWORD CWinThread::ResumeThread() {
    return ::ResumeThread(m_hThread);
}

CWinThread* AfxBeginThread(AFX_THREADPROC pfnThreadProc, LPVOID pParam, int nPriority,
                           UINT nStackSize, DWORD dwCreateFlags,
                           LPSECURITY_ATTRIBUTES lpSecurityAttrs) {
    auto* thread = new CWinThread(pfnThreadProc, pParam);
    // Always created suspended: the object must be complete before the routine can run
    // (and, with auto-delete, delete it).
    thread->m_hThread = CreateThread(lpSecurityAttrs, nStackSize, &runWinThread, thread,
                                     CREATE_SUSPENDED, &thread->m_nThreadID);
    if (thread->m_hThread == nullptr) {
        delete thread;
        return nullptr;
    }
    SetThreadPriority(thread->m_hThread, nPriority);
    if ((dwCreateFlags & CREATE_SUSPENDED) == 0) {
        ::ResumeThread(thread->m_hThread);
    }
    return thread;
}
