#include "transfer/download_run.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "comm/mycomm.h"
#include "platform/win32/win32.h"
#include "transfer/progress_percent.h"

namespace {

struct KindInfo {
    std::atomic<std::int32_t>* ticked;
    CString* name;
    CString* path;
    LPCTSTR prompt;
    LPCTSTR statusLine;
    BYTE mode;
};

const KindInfo kKinds[KIND_COUNT] = {
    {&g_useFirmware, &g_fwName, &g_fwPath, _T("Please, select firmware file!"),
     _T("Firmware file is downloading...................."), MODE_FIRMWARE_FROM_ADDRESS},
    {&g_useVoice, &g_voiceName, &g_voicePath, _T("Please, select voice file!"),
     _T("Voice file is downloading.........................."), MODE_DATA_RANGE},
    {&g_useDatabase, &g_dbName, &g_dbPath, _T("Please, select database file!"),
     _T("Database file is downloading....................."), MODE_DATA_RANGE},
    {&g_useRadar, &g_radarName, &g_radarPath, _T("Please, select Radar file!"),
     _T("Radar file is downloading....................."), MODE_DATA_RANGE},
    {&g_useWifi, &g_wifiName, &g_wifiPath, _T("Please, select WiFi settings file!"),
     _T("txt file is downloading....................."), MODE_DATA_RANGE},
};

constexpr BYTE REPLY_ACK = 0x59;      // 'Y'
constexpr BYTE REPLY_ACCEPTED = 0x50; // 'P'
constexpr BYTE REPLY_END = 0x45;      // 'E'
constexpr BYTE MAX_RETRIES = 10;
constexpr DWORD WIFI_BLOCK_SIZE = 4096;
constexpr DWORD WIFI_BLOCK_COUNT = 2048;
constexpr int NAME_MIN_LENGTH = 3;

constexpr unsigned WAIT_ACK_TICKS = 3;
constexpr unsigned WAIT_RANGE_TICKS = 6;
constexpr unsigned WAIT_RANGE_ERASE_TICKS = 100;
// A device answers an identification request before the next tick, or the link counts
// the answer lost.
constexpr unsigned WAIT_IDENTIFY_TICKS = 1;
// Not bounded by the protocol; three ticks like the other short waits.
constexpr unsigned WAIT_GEOMETRY_TICKS = 3;

DWORD ReadHeadLittleEndian(int offset, int size) {
    DWORD value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value =
            value << 8 | static_cast<BYTE>(g_rxHead[offset + i].load(std::memory_order_relaxed));
    }
    return value;
}

void PutLittleEndian32(BYTE* p, DWORD value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<BYTE>(value >> (8 * i));
    }
}

DWORD RangeCount(DWORD length, DWORD blockSize) {
    std::uint64_t count = length;
    if (length % blockSize != 0) {
        count = std::uint64_t{length} - length % blockSize + blockSize;
    }
    return count > 0xFFFFFFFFu ? 0 : static_cast<DWORD>(count);
}

} // namespace

DownloadRun::DownloadRun(CfwloadDlg& dlg) : m_dlg(dlg), m_port(dlg.m_pComm) {}

void DownloadRun::Execute() {
    g_downloading = 1;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    m_fileCompleted = false;
    m_dlg.GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
    m_dlg.SetTimer(CfwloadDlg::TIMER_PROGRESS, CfwloadDlg::TIMER_PROGRESS_PERIOD_MS, nullptr);
    g_progressPos = 0;
    ReachStepPoint(StepPoint::RunStarted);
    LetOutstandingAnswerLand();

    for (int kind = 0;; ++kind) {
        while (kind < KIND_COUNT && kKinds[kind].ticked->load() != 1) {
            ++kind;
        }
        if (kind >= KIND_COUNT) {
            break;
        }
        switch (SendKind(kind)) {
        case FileResult::Complete:
            continue;
        case FileResult::Failed:
            FailureEnd();
            return;
        case FileResult::Aborted:
            AbortEnd();
            return;
        case FileResult::Stopped:
            StoppedEnd();
            return;
        }
    }
    if (m_fileCompleted) {
        SuccessEnd();
    } else {
        AbortEnd();
    }
}

void DownloadRun::LetOutstandingAnswerLand() {
    // A keep-alive sent just before the press may still be on its way: arriving after the
    // first purge, its banner would be taken for the reply to the opening command.
    g_tickCount = 0;
    WaitUntil([] { return g_linkState != 1; }, WAIT_IDENTIFY_TICKS);
}

DownloadRun::FileResult DownloadRun::SendKind(int kind) {
    const KindInfo& info = kKinds[kind];
    CString name;
    CString path;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        name = *info.name;
        path = *info.path;
    }
    if (name.GetLength() < NAME_MIN_LENGTH) {
        AfxMessageBox(info.prompt, MB_OK);
        return Stopped() ? FileResult::Stopped : FileResult::Aborted;
    }
    AppendStatus(info.statusLine);
    g_transferMode = info.mode;

    FileResult result = PrepareFile(kind, path);
    if (result == FileResult::Complete) {
        result = OpeningExchange(kind);
    }
    if (result == FileResult::Complete) {
        result = RangeExchange();
    }
    if (result == FileResult::Complete) {
        result = DataPhase();
    }
    if (result != FileResult::Complete) {
        return result;
    }

    g_progressPos = 100;
    Pause(200000);
    AppendStatus(_T("OK !!!\r\n"));
    m_fileCompleted = true;
    Pause(500000);
    m_file = UpdateImage{};
    Pause(1000000);
    return Stopped() ? FileResult::Stopped : FileResult::Complete;
}

DownloadRun::FileResult DownloadRun::PrepareFile(int kind, const CString& path) {
    g_progressPos = 0;
    CString refusal;
    switch (LoadUpdateFile(kind, path, m_file)) {
    case UpdateFileVerdict::Loaded:
        if (!TypeMatchesKind(kind, m_file.type)) {
            refusal = _T("File is not correct !!!!");
        }
        break;
    case UpdateFileVerdict::CannotRead:
        refusal = CString(_T("File cannot be read !!!!\r\n")) + path;
        break;
    case UpdateFileVerdict::NotCorrect:
        refusal = _T("File is not correct !!!!");
        break;
    case UpdateFileVerdict::BodyTooShort:
        refusal = _T("File is not correct !!!!\r\nIt holds fewer bytes than its header announces.");
        break;
    case UpdateFileVerdict::Empty:
        refusal = _T("File is not correct !!!!\r\nThe file is empty.");
        break;
    }
    if (!refusal.IsEmpty()) {
        AfxMessageBox(refusal, MB_OK);
        m_file = UpdateImage{};
        return Stopped() ? FileResult::Stopped : FileResult::Aborted;
    }
    if (kind == KIND_FIRMWARE) {
        g_transferMode = m_file.address == 0 ? MODE_FIRMWARE_WHOLE : MODE_FIRMWARE_FROM_ADDRESS;
    }
    return FileResult::Complete;
}

DownloadRun::FileResult DownloadRun::OpeningExchange(int kind) {
    Pause(100000);
    SendCommand(g_transferMode == MODE_DATA_RANGE       ? _T("s\r\n")
                : g_transferMode == MODE_FIRMWARE_WHOLE ? _T("d\r\n")
                                                        : _T("u\r\n"));
    FileResult result = ExpectAck(WAIT_ACK_TICKS);
    if (result != FileResult::Complete) {
        return result;
    }

    if (g_hostIs64Bit == 1) {
        Pause(1000);
    }
    SendCommand(_T("Y\r\n"));
    g_tickCount = 0;
    if (g_hostIs64Bit == 1) {
        Pause(1000000);
    }
    g_packetSize = PACKET_SIZE;

    const bool dataRange = g_transferMode == MODE_DATA_RANGE;
    switch (WaitReceived(dataRange ? 8 : 4, WAIT_GEOMETRY_TICKS)) {
    case WaitResult::Reply:
        break;
    case WaitResult::TimedOut:
        return FileResult::Failed;
    case WaitResult::Stopped:
        return FileResult::Stopped;
    }
    if (dataRange && kind == KIND_WIFI) {
        g_blockSize = WIFI_BLOCK_SIZE;
        g_blockCount = WIFI_BLOCK_COUNT;
    } else if (dataRange) {
        g_blockSize = ReadHeadLittleEndian(0, 4);
        g_blockCount = ReadHeadLittleEndian(4, 4);
    } else {
        g_blockSize = ReadHeadLittleEndian(0, 2);
        g_blockCount = ReadHeadLittleEndian(2, 2);
    }
    g_totalBytes = g_blockSize * g_blockCount;
    return GeometryLeavesSomethingToSend() ? FileResult::Complete : FileResult::Failed;
}

bool DownloadRun::GeometryLeavesSomethingToSend() const {
    if (g_blockSize == 0) {
        return false;
    }
    if (g_transferMode == MODE_DATA_RANGE) {
        return RangeCount(m_file.length, g_blockSize) != 0;
    }
    const std::uint64_t area = std::uint64_t{g_blockSize} * g_blockCount;
    if (area == 0 || area > 0xFFFFFFFFu) {
        return false;
    }
    const std::uint64_t start = g_transferMode == MODE_FIRMWARE_FROM_ADDRESS ? m_file.address : 0;
    // An image that does not fit the device area would be cut short: a broken device.
    return start < area && m_file.length <= area - start;
}

DownloadRun::FileResult DownloadRun::RangeExchange() {
    if (g_transferMode != MODE_DATA_RANGE) {
        SendCommand(_T("e\r\n"));
        FileResult result = ExpectAck(WAIT_ACK_TICKS);
        if (g_transferMode == MODE_FIRMWARE_FROM_ADDRESS) {
            g_totalBytes -= m_file.address;
        }
        return result;
    }

    const DWORD count = RangeCount(m_file.length, g_blockSize);
    g_totalBytes = count;
    PutLittleEndian32(tmpBuffer.data(), m_file.address);
    PutLittleEndian32(tmpBuffer.data() + 4, count);
    Purge();
    Write(tmpBuffer.data(), 8);
    FileResult result = ExpectAck(WAIT_RANGE_TICKS);
    if (result != FileResult::Complete) {
        return result;
    }
    SendCommand(_T("e\r\n"));
    return ExpectAck(WAIT_RANGE_ERASE_TICKS);
}

DownloadRun::FileResult DownloadRun::DataPhase() {
    // 64-bit counters: a total near 4 GiB must not wrap and send forever.
    std::uint64_t bytesSent = 0;
    std::uint64_t fileOffset = m_file.bodyOffset;
    BYTE retryCount = 0;
    const std::uint64_t bodyEnd = std::uint64_t{m_file.bodyOffset} + m_file.BodyBytesPresent();

    for (;;) {
        if (Stopped()) {
            return FileResult::Stopped;
        }
        SendCommand(_T("C\r\n"));
        if (g_hostIs64Bit != 1) {
            Sleep(1);
        }
        const std::uint64_t chunk =
            bytesSent >= m_file.length
                ? 0
                : std::min<std::uint64_t>(m_file.length - bytesSent, g_packetSize);
        g_rxArrived = 0;
        g_rxText[0].store(0, std::memory_order_relaxed);
        Purge();

        tmpBuffer.fill(0xFF);
        // Never past the loaded bytes: a short settings file ends in 0xFF padding.
        const std::uint64_t copy = std::min(chunk, fileOffset < bodyEnd ? bodyEnd - fileOffset : 0);
        if (copy != 0) {
            std::memcpy(tmpBuffer.data(), m_file.bytes.data() + fileOffset, copy);
        }
        Write(tmpBuffer.data(), g_packetSize);

        BYTE reply = 0;
        WaitResult waited = WaitReply(WAIT_ACK_TICKS, reply);
        if (waited != WaitResult::Reply) {
            return waited == WaitResult::Stopped ? FileResult::Stopped : FileResult::Failed;
        }
        if (reply != REPLY_ACK) {
            if (++retryCount > MAX_RETRIES) {
                return FileResult::Failed;
            }
            continue;
        }

        std::uint32_t sum = 0;
        for (BYTE b : tmpBuffer) {
            sum += b;
        }
        const BYTE checksumRecord[2] = {static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8)};
        SendCommand(_T("K\r\n"));
        Purge();
        Write(checksumRecord, sizeof(checksumRecord));

        waited = WaitReply(WAIT_ACK_TICKS, reply);
        if (waited != WaitResult::Reply) {
            return waited == WaitResult::Stopped ? FileResult::Stopped : FileResult::Failed;
        }
        if (reply == REPLY_ACCEPTED) {
            Pause(1000);
            retryCount = 0;
            fileOffset += g_packetSize;
            bytesSent += g_packetSize;
            g_progressPos = ProgressPercent(bytesSent, g_totalBytes);
            if (bytesSent < g_totalBytes) {
                continue;
            }
            return FileResult::Complete;
        }
        if (reply == REPLY_END) {
            return FileResult::Complete;
        }
        if (++retryCount > MAX_RETRIES) {
            return FileResult::Failed;
        }
    }
}

bool DownloadRun::Stopped() const {
    return m_dlg.m_stopDownload.load();
}

void DownloadRun::Purge() {
    ReachStepPoint(StepPoint::PurgeStarting);
    {
        std::lock_guard<std::mutex> lock(m_dlg.m_portWriteLock);
        if (!m_dlg.m_stopDownload && m_port != nullptr) {
            m_port->Purge();
        }
    }
    ReachStepPoint(StepPoint::PurgeDone);
}

void DownloadRun::Write(const void* data, DWORD length) {
    // Under the same lock as the stop request: once the window is being destroyed,
    // nothing more reaches the device.
    ReachStepPoint(StepPoint::WriteStarting);
    {
        std::lock_guard<std::mutex> lock(m_dlg.m_portWriteLock);
        if (!m_dlg.m_stopDownload && m_port != nullptr) {
            m_port->Write(data, length);
        }
    }
    ReachStepPoint(StepPoint::WriteDone);
}

void DownloadRun::SendCommand(LPCTSTR command) {
    // A command goes out as the first three bytes of its UTF-16 text: letter, 0x00, 0x0D.
    CString str = command;
    Purge();
    Write(str.GetString(), static_cast<DWORD>(str.GetLength()));
}

DownloadRun::WaitResult DownloadRun::WaitReply(unsigned limitTicks, BYTE& reply) {
    g_tickCount = 0;
    const WaitResult result =
        WaitUntil([] { return g_rxArrived.load(std::memory_order_acquire) != 0; }, limitTicks);
    if (result == WaitResult::Reply) {
        reply = static_cast<BYTE>(g_rxText[0].load(std::memory_order_relaxed));
    }
    return result;
}

DownloadRun::WaitResult DownloadRun::WaitReceived(int count, unsigned limitTicks) {
    return WaitUntil([count] { return g_rxCount.load(std::memory_order_acquire) >= count; },
                     limitTicks);
}

template <typename Condition>
DownloadRun::WaitResult DownloadRun::WaitUntil(Condition arrived, unsigned limitTicks) {
    // Polls without pausing, so that a reply is taken as soon as it is stored.
    for (;;) {
        if (arrived()) {
            ReachStepPoint(StepPoint::ReplyTaken);
            return WaitResult::Reply;
        }
        if (g_tickCount.load() > limitTicks) {
            return WaitResult::TimedOut;
        }
        if (Stopped()) {
            return WaitResult::Stopped;
        }
        std::this_thread::yield();
    }
}

DownloadRun::FileResult DownloadRun::ExpectAck(unsigned limitTicks) {
    BYTE reply = 0;
    switch (WaitReply(limitTicks, reply)) {
    case WaitResult::Reply:
        return reply == REPLY_ACK ? FileResult::Complete : FileResult::Failed;
    case WaitResult::TimedOut:
        return FileResult::Failed;
    case WaitResult::Stopped:
        break;
    }
    return FileResult::Stopped;
}

void DownloadRun::AppendStatus(LPCTSTR text) {
    std::lock_guard<std::mutex> lock(g_textLock);
    g_statusText += text;
}

void DownloadRun::Pause(double us) {
    ReachStepPoint(StepPoint::PauseStarting);
    m_dlg.DelayMicroseconds(us);
    ReachStepPoint(StepPoint::PauseEnded);
}

void DownloadRun::SuccessEnd() {
    m_dlg.KillTimer(CfwloadDlg::TIMER_PROGRESS);
    Pause(100000);
    AfxMessageBox(_T("Downloading OK !!!\r\n"), MB_OK | MB_ICONEXCLAMATION);
    g_downloading = 0;
    g_linkState = 0;
    GiveBackDownload();
}

void DownloadRun::AbortEnd() {
    m_file = UpdateImage{};
    Pause(500000);
    g_downloading = 0;
    m_dlg.KillTimer(CfwloadDlg::TIMER_PROGRESS);
    GiveBackDownload();
}

void DownloadRun::FailureEnd() {
    AppendStatus(_T("FAIL !!!\r\n"));
    AfxMessageBox(_T("Download Fail!!!"), MB_OK | MB_ICONEXCLAMATION);
    g_downloading = 0;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    m_dlg.KillTimer(CfwloadDlg::TIMER_PROGRESS);
    m_file = UpdateImage{};
    GiveBackDownload();
}

void DownloadRun::GiveBackDownload() {
    ReachStepPoint(StepPoint::RunEnding);
    m_dlg.SendMessage(CfwloadDlg::WM_DOWNLOAD_ENDED, 0, 0);
}

void DownloadRun::StoppedEnd() {
    // The dialog is ending: no message, nothing more to the device.
    m_file = UpdateImage{};
    g_downloading = 0;
}
