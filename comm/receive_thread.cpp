// The receive thread of a port object and the read-out of its receive buffer.
#include <algorithm>
#include <cstring>

#include "app/step_points.h"
#include "comm/mycomm.h"
#include "comm/port_messages.h"
#include "device/reply_handoff.h"

UINT ReceiveThreadProc(LPVOID pParam) {
    CMycomm* comm = static_cast<CMycomm*>(pParam);
    const HANDLE port = comm->m_portHandle;
    char chunk[RX_CHUNK_SIZE];
    while (comm->m_isOpen) {
        DWORD eventMask = 0;
        int gathered = 0;
        DWORD lastCount = 0;

        if (!WaitCommEvent(port, &eventMask, nullptr) && GetLastError() == ERROR_DEVICE_REMOVED) {
            // The device is gone: a run waiting for its replies ends now, not at its limit.
            comm->m_hungUp = true;
            WakeWorker();
            continue;
        }
        DWORD errors = 0;
        COMSTAT status{};
        ClearCommError(port, &errors, &status);
        if ((eventMask & EV_RXCHAR) == 0) {
            continue;
        }
        if (status.cbInQue == 0) {
            continue;
        }
        const int wanted = static_cast<int>(std::min<DWORD>(status.cbInQue, RX_CHUNK_SIZE));
        do {
            ClearCommError(port, &errors, &status);
            if (!ReadFile(port, chunk + gathered, static_cast<DWORD>(wanted - gathered), &lastCount,
                          &comm->m_readOverlapped)) {
                OutputDebugStringA("Error in ReadFile\n");
                if (GetLastError() != ERROR_IO_PENDING) {
                    lastCount = 0;
                } else if (WaitForSingleObject(comm->m_readOverlapped.hEvent, IO_WAIT_MS) !=
                           WAIT_OBJECT_0) {
                    lastCount = 0;
                } else {
                    GetOverlappedResult(port, &comm->m_readOverlapped, &lastCount, FALSE);
                }
            }
            gathered += static_cast<int>(lastCount);
        } while (lastCount != 0 && gathered < wanted);
        ClearCommError(port, &errors, &status);

        int heldAfterAppend = 0;
        {
            std::lock_guard guard(comm->m_rxLock);
            const int appended = std::min(gathered, RX_BUFFER_SIZE - comm->m_rxLength);
            std::memcpy(comm->m_rxBuffer + comm->m_rxLength, chunk, appended);
            comm->m_rxLength += appended;
            heldAfterAppend = comm->m_rxLength;
        }
        if (gathered > 0) {
            ReachStepPoint(StepPoint::BytesReceived);
        }
        SendMessageW(comm->m_ownerWindow, WM_PORT_DATA, static_cast<WPARAM>(heldAfterAppend),
                     reinterpret_cast<LPARAM>(comm));
    }
    PurgeComm(port, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR);

    SetLastError(0);
    SendMessageW(comm->m_ownerWindow, WM_PORT_CLOSED, 0, reinterpret_cast<LPARAM>(comm));
    // No owner window any more (the dialog has ended): no handler will release the
    // object, so the thread does it. Otherwise the handler has deleted it already.
    if (GetLastError() == ERROR_INVALID_WINDOW_HANDLE) {
        comm->ReleaseHandles();
        delete comm;
    }
    return 0;
}

int CMycomm::ReadOut(char* destination, int length) {
    if (length <= 0 || length > RX_CHUNK_SIZE) {
        return -1;
    }
    std::lock_guard guard(m_rxLock);
    if (m_rxLength == 0) {
        destination[0] = 0;
        return 0;
    }
    // The buffer is zero past m_rxLength; only the bytes held need moving and clearing.
    if (length >= m_rxLength) {
        const int copied = m_rxLength;
        std::memcpy(destination, m_rxBuffer, copied);
        std::memset(m_rxBuffer, 0, copied);
        m_rxLength = 0;
        return copied;
    }
    std::memcpy(destination, m_rxBuffer, length);
    const int kept = m_rxLength - length;
    std::memmove(m_rxBuffer, m_rxBuffer + length, kept);
    std::memset(m_rxBuffer + kept, 0, length);
    m_rxLength = kept;
    return length;
}
