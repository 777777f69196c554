// The serial-port object: one per connection attempt. It owns the communications
// handle, the two overlapped records with their events, and the receive buffer that its
// receive thread fills and the owner window's handler reads out.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/afx/afxwin.h"
#include "platform/win32/win32.h"

constexpr int RX_BUFFER_SIZE = 100000;   // bytes in the receive buffer
constexpr int RX_CHUNK_SIZE = 50000;     // most bytes taken per arrival; longest read-out
constexpr DWORD COMM_QUEUE_SIZE = 50000; // driver queue sizes requested
constexpr DWORD IO_WAIT_MS = 1000;       // longest wait for a pending read or write
constexpr DWORD CLOSE_SETTLE_MS = 500;   // pause at the end of Close

class CMycomm : public CWnd {
    DECLARE_DYNAMIC(CMycomm)

public:
    CMycomm(const CString& portName, const CString& baudSetting, const CString& paritySetting,
            const CString& dataBitsSetting, const CString& stopBitsSetting);
    ~CMycomm() override;

    // Opens and configures the port, creates the events, starts the receive thread and
    // raises DTR. The notices go to ownerWindow.
    BOOL Open(HWND ownerWindow);
    // Queue sizes, time-outs, line settings and the event mask; only while open.
    void Configure();
    // Makes the receive thread end (it announces WM_PORT_CLOSED), drops DTR, purges and
    // pauses. Closes no handle, deletes nothing; nothing to do when not open.
    void Close();
    // Discards what is queued in both directions, empties the receive buffer and resets
    // g_rxCount and g_rxArrived.
    void Purge();
    // 1 when the write completed within IO_WAIT_MS, 0 otherwise.
    BOOL Write(const void* data, DWORD length);
    // Takes up to length bytes from the front of the receive buffer: the count copied,
    // 0 when empty (destination[0] = 0), -1 when length is not 1 to RX_CHUNK_SIZE.
    int ReadOut(char* destination, int length);
    // Closes the port handle, then the read event, then the write event.
    void ReleaseHandles();

    HANDLE m_portHandle;
    HWND m_ownerWindow;
    std::atomic<BOOL> m_isOpen;
    CString m_portName;
    CString m_baudSetting;
    CString m_paritySetting;
    CString m_dataBitsSetting;
    CString m_stopBitsSetting;
    OVERLAPPED m_readOverlapped;
    OVERLAPPED m_writeOverlapped;
    char m_rxBuffer[RX_BUFFER_SIZE]; // zero past m_rxLength
    int m_rxLength;
    std::mutex m_rxLock;
    // Set by the receive thread when the port has hung up: the device is gone.
    std::atomic<bool> m_hungUp{false};
    // What the last Purge found: reply bytes that came since the Purge before it, the
    // ones it discarded included (keep-alive banners aside).
    std::atomic<int> m_receivedBeforePurge{0};

    DECLARE_MESSAGE_MAP()
};

// Sets BaudRate, Parity, ByteSize and StopBits from the four setting texts (whole text,
// case-sensitive); a text in no table leaves its field as it is.
void ApplySettingTexts(const CString& baudSetting, const CString& paritySetting,
                       const CString& dataBitsSetting, const CString& stopBitsSetting, DCB& dcb);

// The receive thread of an open port object (the parameter).
UINT ReceiveThreadProc(LPVOID pParam);
