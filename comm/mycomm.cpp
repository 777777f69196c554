/*
 * Drives a serial port with overlapped I/O. Open takes the port, configures it from the setting
 * texts, creates one event for reading and one for writing, and then starts the receive thread on
 * the same object. Purge drops what the driver and the receive buffer hold, the latter under
 * m_rxLock. Close lowers m_isOpen and quiets the port but leaves the handles open; ReleaseHandles
 * closes those.
 */
#include "comm/mycomm.h"

#include <cstring>

#include "app/shared_state.h"
#include "app/step_points.h"
#include "device/reply_handoff.h"

namespace {

// Ends pending reads and writes as well as emptying both driver queues.
constexpr DWORD PURGE_ALL = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

struct BaudRow {
    const WCHAR* text;
    DWORD value;
};

// "28800" and "33600" select 38400, "PCI_500K" 56000; the PCI_ values go to the driver
// as they stand.
constexpr BaudRow BAUD_TABLE[] = {
    {u"300", 300},        {u"600", 600},        {u"1200", 1200},      {u"2400", 2400},
    {u"4800", 4800},      {u"9600", 9600},      {u"14400", 14400},    {u"19200", 19200},
    {u"28800", 38400},    {u"33600", 38400},    {u"38400", 38400},    {u"56000", 56000},
    {u"57600", 57600},    {u"115200", 115200},  {u"128000", 128000},  {u"256000", 256000},
    {u"PCI_9600", 1075},  {u"PCI_19200", 2212}, {u"PCI_38400", 4300}, {u"PCI_57600", 6450},
    {u"PCI_500K", 56000},
};

struct ByteRow {
    const WCHAR* text;
    BYTE value;
};

constexpr ByteRow PARITY_TABLE[] = {
    {u"None", NOPARITY},
    {u"Even", EVENPARITY},
    {u"Odd", ODDPARITY},
};

constexpr ByteRow DATA_BITS_TABLE[] = {
    {u"7 Bit", 7},
    {u"8 Bit", 8},
};

constexpr ByteRow STOP_BITS_TABLE[] = {
    {u"1 Bit", ONESTOPBIT},
    {u"1.5 Bit", ONE5STOPBITS},
    {u"2 Bit", TWOSTOPBITS},
};

// Copies the value of the first row whose text matches exactly. With no match the field keeps what
// it held, so an unknown text is no error: "28800" gives 38400, while "12345" changes nothing.
template <class Row, class Field, std::size_t N>
void ApplyRow(const Row (&table)[N], const CString& text, Field& field) {
    for (const Row& row : table) {
        if (text == row.text) {
            field = row.value;
            return;
        }
    }
}

} // namespace

IMPLEMENT_DYNAMIC(CMycomm, CWnd)

BEGIN_MESSAGE_MAP(CMycomm, CWnd)
END_MESSAGE_MAP()

void ApplySettingTexts(const CString& baudSetting, const CString& paritySetting,
                       const CString& dataBitsSetting, const CString& stopBitsSetting, DCB& dcb) {
    ApplyRow(BAUD_TABLE, baudSetting, dcb.BaudRate);
    ApplyRow(PARITY_TABLE, paritySetting, dcb.Parity);
    ApplyRow(DATA_BITS_TABLE, dataBitsSetting, dcb.ByteSize);
    ApplyRow(STOP_BITS_TABLE, stopBitsSetting, dcb.StopBits);
}

CMycomm::CMycomm(const CString& portName, const CString& baudSetting, const CString& paritySetting,
                 const CString& dataBitsSetting, const CString& stopBitsSetting)
    : m_portHandle(INVALID_HANDLE_VALUE), m_ownerWindow(nullptr), m_isOpen(FALSE),
      m_portName(portName), m_baudSetting(baudSetting), m_paritySetting(paritySetting),
      m_dataBitsSetting(dataBitsSetting),
      m_stopBitsSetting(stopBitsSetting), m_readOverlapped{}, m_writeOverlapped{}, m_rxLength(0) {
    std::memset(m_rxBuffer, 0, sizeof m_rxBuffer);
}

CMycomm::~CMycomm() {
    if (m_isOpen) {
        Close();
    }
}

BOOL CMycomm::Open(HWND ownerWindow) {
    m_ownerWindow = ownerWindow;
    // Share mode 0 makes the open exclusive: it fails while another handle holds the port.
    m_portHandle = CreateFileW(m_portName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (m_portHandle == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    // Must be set before Configure, which returns at once while the flag is down.
    m_isOpen = TRUE;
    Configure();
    m_readOverlapped.Offset = 0;
    m_readOverlapped.OffsetHigh = 0;
    m_writeOverlapped.Offset = 0;
    m_writeOverlapped.OffsetHigh = 0;
    // Manual-reset, so the event stays signalled after a wait until the next overlapped operation
    // resets it.
    m_readOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_readOverlapped.hEvent == nullptr) {
        return FALSE;
    }
    m_writeOverlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (m_writeOverlapped.hEvent == nullptr) {
        return FALSE;
    }
    // The thread gets this object itself, so the settings and both events are in place before it
    // starts.
    AfxBeginThread(ReceiveThreadProc, this, THREAD_PRIORITY_NORMAL, 0, 0, nullptr);
    // The DCB applied by Configure already asserts DTR; set it explicitly now that the
    // receive thread runs.
    EscapeCommFunction(m_portHandle, SETDTR);
    return TRUE;
}

void CMycomm::Configure() {
    if (!m_isOpen) {
        return;
    }
    ClearCommError(m_portHandle, nullptr, nullptr);
    SetupComm(m_portHandle, COMM_QUEUE_SIZE, COMM_QUEUE_SIZE);
    PurgeComm(m_portHandle, PURGE_ALL);

    // Reads return at once with whatever is queued; writes end within a second.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = 0;
    timeouts.WriteTotalTimeoutMultiplier = 0;
    // With a multiplier of 0 the limit is a flat 1000 ms, whatever the length of the write.
    timeouts.WriteTotalTimeoutConstant = 1000;
    SetCommTimeouts(m_portHandle, &timeouts);

    DCB dcb{};
    dcb.DCBlength = sizeof(DCB);
    // Starts from the port's current state: fields not set below, and settings whose text matches
    // no row, keep the driver's values.
    GetCommState(m_portHandle, &dcb);
    dcb.fBinary = 1;
    dcb.fParity = 1;
    ApplySettingTexts(m_baudSetting, m_paritySetting, m_dataBitsSetting, m_stopBitsSetting, dcb);
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = 0;
    // No software flow control either way, so XON and XOFF bytes inside binary data pass as data
    // instead of pausing the stream.
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.XonLim = 2048;
    dcb.XoffLim = 1024;
    SetCommState(m_portHandle, &dcb);

    // WaitCommEvent then reports received characters and no other event.
    SetCommMask(m_portHandle, EV_RXCHAR);
}

void CMycomm::Close() {
    if (!m_isOpen) {
        return;
    }
    // Once the flag is down the receive thread may end and, when the owner window is
    // already gone, release and delete this object: from here on touch no member.
    const HANDLE port = m_portHandle;
    m_isOpen = FALSE;
    // Changing the mask makes a pending WaitCommEvent return, so a thread blocked in it can see
    // the lowered flag.
    SetCommMask(port, 0);
    EscapeCommFunction(port, CLRDTR);
    PurgeComm(port, PURGE_ALL);
    Sleep(CLOSE_SETTLE_MS);
}

void CMycomm::Purge() {
    // The driver's queue goes first: were the buffer cleared first, old bytes still queued could
    // be read into it again.
    PurgeComm(m_portHandle, PURGE_ALL);
    m_receivedBeforePurge = ResetOnPurge([this] {
        std::lock_guard guard(m_rxLock);
        // Taken before the length is zeroed: with 12 bytes buffered the lambda returns 12 and
        // leaves the length 0.
        const int held = m_rxLength;
        // Zero past m_rxLength already (ReadOut keeps it so).
        std::memset(m_rxBuffer, 0, m_rxLength);
        m_rxLength = 0;
        return held;
    });
    ReachStepPoint(StepPoint::PortPurged);
}

// Waits for the write to finish, up to IO_WAIT_MS. All calls share m_writeOverlapped, so only one
// write may be under way at a time.
BOOL CMycomm::Write(const void* data, DWORD length) {
    BOOL result = TRUE;
    DWORD errors = 0;
    COMSTAT status{};
    // Clears a latched line error, which would make the driver refuse further I/O if fAbortOnError
    // is set.
    ClearCommError(m_portHandle, &errors, &status);
    DWORD written = 0;
    if (!WriteFile(m_portHandle, data, length, &written, &m_writeOverlapped)) {
        // ERROR_IO_PENDING is the normal answer to an overlapped write still in progress; other
        // errors mean it failed.
        if (GetLastError() != ERROR_IO_PENDING) {
            result = FALSE;
        } else if (WaitForSingleObject(m_writeOverlapped.hEvent, IO_WAIT_MS) != WAIT_OBJECT_0) {
            result = FALSE;
        } else {
            // The event has already signalled, so there is nothing left to wait for and bWait is
            // FALSE.
            GetOverlappedResult(m_portHandle, &m_writeOverlapped, &written, FALSE);
        }
    }
    ClearCommError(m_portHandle, &errors, &status);
    return result;
}

// Copes with a partly completed Open and with repeated calls, since each handle is tested and then
// reset. The empty values differ: CreateFileW fails with INVALID_HANDLE_VALUE, CreateEventW with
// null.
void CMycomm::ReleaseHandles() {
    if (m_portHandle != INVALID_HANDLE_VALUE && m_portHandle != nullptr) {
        CloseHandle(m_portHandle);
        m_portHandle = INVALID_HANDLE_VALUE;
    }
    if (m_readOverlapped.hEvent != nullptr) {
        CloseHandle(m_readOverlapped.hEvent);
        m_readOverlapped.hEvent = nullptr;
    }
    if (m_writeOverlapped.hEvent != nullptr) {
        CloseHandle(m_writeOverlapped.hEvent);
        m_writeOverlapped.hEvent = nullptr;
    }
}
