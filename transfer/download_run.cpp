#include "transfer/download_run.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "app/shared_state.h"
#include "app/step_points.h"
#include "device/reply_handoff.h"
#include "transfer/file_admission.h"
#include "transfer/progress_percent.h"
#include "transfer/worker_link.h"

namespace {

// Where each kind's choice lives in the shared state; what the kind is, its prompt, status
// line and mode, is in UPDATE_KINDS.
struct KindChoice {
    std::atomic<std::int32_t>* ticked;
    CString* name;
    CString* path;
};

const KindChoice kKinds[KIND_COUNT] = {
    {&g_useFirmware, &g_fwName, &g_fwPath}, {&g_useVoice, &g_voiceName, &g_voicePath},
    {&g_useDatabase, &g_dbName, &g_dbPath}, {&g_useRadar, &g_radarName, &g_radarPath},
    {&g_useWifi, &g_wifiName, &g_wifiPath},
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
// Identification requests a run makes itself when a database, radar or WiFi file waits on
// a model the device's banners have not told yet.
constexpr int MODEL_ASKS = 2;
// Not bounded by the protocol; three ticks like the other short waits.
constexpr unsigned WAIT_GEOMETRY_TICKS = 3;

std::uint32_t TickedKinds() {
    std::uint32_t kinds = 0;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (kKinds[kind].ticked->load() == 1) {
            kinds |= 1u << kind;
        }
    }
    return kinds;
}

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

DownloadRun::DownloadRun(WorkerLink& link) : m_link(link) {}

void DownloadRun::Execute() {
    g_downloading = 1;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    m_fileCompleted = false;
    m_link.EnableDownload(false);
    m_link.StartProgressTimer();
    g_progressPos = 0;
    ReachStepPoint(StepPoint::RunStarted);
    // Before a banner that lands now can tell another model, which unticks its kinds.
    const std::uint32_t tickedAtStart = TickedKinds();
    LetOutstandingAnswerLand();
    AwaitModel(tickedAtStart);
    // A kind ticked at the press that the device does not take: nothing is sent rather than
    // the run leaving the kind out under a success.
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if ((tickedAtStart >> kind & 1u) != 0 && !DeviceTakes(kind)) {
            RefuseKind(kind);
            m_endedBy = m_fileEnd;
            AbortEnd();
            return;
        }
    }
    const FileOutcome admitted = AdmitTickedFiles(tickedAtStart);
    if (admitted != FileOutcome::Complete) {
        m_endedBy = m_fileEnd;
        if (admitted == FileOutcome::Stopped) {
            StoppedEnd();
        } else {
            AbortEnd();
        }
        return;
    }

    for (int kind = 0;; ++kind) {
        while (kind < KIND_COUNT && kKinds[kind].ticked->load() != 1) {
            ++kind;
        }
        if (kind >= KIND_COUNT) {
            break;
        }
        const FileOutcome outcome = SendKind(kind);
        if (outcome != FileOutcome::Complete && outcome != FileOutcome::EndedByDevice) {
            m_endedBy = m_fileEnd;
        }
        switch (outcome) {
        case FileOutcome::Complete:
        case FileOutcome::EndedByDevice:
            if (Stopped()) {
                StoppedEnd();
                return;
            }
            continue;
        case FileOutcome::NoFileChosen:
        case FileOutcome::NotTaken:
        case FileOutcome::NotCorrect:
        case FileOutcome::CannotRead:
            AbortEnd();
            return;
        case FileOutcome::Stopped:
            StoppedEnd();
            return;
        case FileOutcome::DoesNotFit:
        case FileOutcome::TimedOut:
        case FileOutcome::WrongReply:
        case FileOutcome::TooManyRejections:
        case FileOutcome::Unexpected:
        case FileOutcome::DeviceGone:
        case FileOutcome::FileChanged:
            FailureEnd();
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
    // A keep-alive sent just before the press may still be on its way, or the rest of a
    // banner that came in pieces: arriving after the first purge, it would be taken for the
    // reply to the opening command. The dialog reads the model just after the delivery that
    // told it, and a run that waits on the model waits for that too.
    StartTickCount(WAIT_IDENTIFY_TICKS);
    WaitUntil(
        [this] {
            return g_linkState != 1 && !BannerRestAwaited() &&
                   (m_link.Model() != DeviceModel::Untold || !BannerAnswerTellsModel());
        },
        WAIT_IDENTIFY_TICKS);
}

void DownloadRun::AwaitModel(std::uint32_t tickedKinds) {
    // The kinds only one model takes wait on the model; under an admission every file does,
    // since what it admits may depend on the model.
    const std::uint32_t modelKinds =
        InstalledFileAdmission() != nullptr
            ? tickedKinds
            : tickedKinds & (1u << KIND_DATABASE | 1u << KIND_RADAR | 1u << KIND_WIFI);
    if (modelKinds == 0) {
        return;
    }
    // A device whose banners came cut before the model's place is asked again, as the
    // scan's keep-alive would ask it, before anything is sent.
    for (int ask = 0; ask < MODEL_ASKS && m_link.Model() == DeviceModel::Untold; ++ask) {
        if (Stopped() || m_link.PortGone()) {
            return;
        }
        m_replyBytesTaken = -1;
        g_linkState = 1;
        if (!SendCommand(_T("i\r\n"))) {
            return;
        }
        LetOutstandingAnswerLand();
    }
}

bool DownloadRun::DeviceTakes(int kind) const {
    return kind == KIND_FIRMWARE || kind == KIND_VOICE || m_link.Model() == DeviceModel::PX41DN;
}

FileOutcome DownloadRun::RefuseKind(int kind) {
    m_bytesSent = 0;
    m_fileEnd = FileEnd{};
    m_fileEnd.kind = kind;
    const CString why = m_link.Model() == DeviceModel::Untold
                            ? _T("The device has not told its model.")
                            : _T("The device is not a PX41DN.");
    Tell(UpdaterMessage::NotTaken, kind,
         CString(UPDATE_KINDS[kind].caption) + _T(" was not sent !!!!\r\n") + why, MB_OK);
    return EndFile(kind, Stopped() ? FileOutcome::Stopped : FileOutcome::NotTaken);
}

FileOutcome DownloadRun::SendKind(int kind) {
    const KindChoice& choice = kKinds[kind];
    const UpdateKindInfo& info = UPDATE_KINDS[kind];
    CString name;
    CString path;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        name = *choice.name;
        path = *choice.path;
    }
    // Whatever unticked a kind the device does not take, it is never sent to it.
    if (!DeviceTakes(kind)) {
        return RefuseKind(kind);
    }
    m_bytesSent = 0;
    m_fileEnd = FileEnd{};
    m_fileEnd.kind = kind;
    // The keep-alive's answer and the pauses lie behind: whatever came then is no concern.
    m_replyBytesTaken = -1;
    if (name.GetLength() < NAME_MIN_LENGTH) {
        Tell(UpdaterMessage::SelectFile, kind, info.prompt, MB_OK);
        return EndFile(kind, Stopped() ? FileOutcome::Stopped : FileOutcome::NoFileChosen);
    }
    AppendStatus(info.statusLine);
    g_transferMode = info.mode;
    m_link.OnFileStart(kind, path);

    FileOutcome outcome = PrepareFile(kind, path);
    if (outcome == FileOutcome::Complete) {
        m_link.OnFileLoaded(kind, m_file.BodyBytesPresent());
        outcome = OpeningExchange(kind);
    }
    if (outcome == FileOutcome::Complete) {
        outcome = RangeExchange();
    }
    if (outcome == FileOutcome::Complete) {
        outcome = DataPhase(kind);
    }
    if (outcome != FileOutcome::Complete && outcome != FileOutcome::EndedByDevice) {
        return EndFile(kind, outcome);
    }

    g_progressPos = 100;
    Pause(200000);
    AppendStatus(_T("OK !!!\r\n"));
    m_fileCompleted = true;
    EndFile(kind, outcome);
    Pause(500000);
    m_file = UpdateImage{};
    Pause(1000000);
    return outcome;
}

FileOutcome DownloadRun::EndFile(int /*kind*/, FileOutcome outcome) {
    m_fileEnd.outcome = outcome;
    m_fileEnd.bytesSent = m_bytesSent;
    m_link.OnFileEnd(m_fileEnd);
    return outcome;
}

FileOutcome DownloadRun::AdmitTickedFiles(std::uint32_t tickedKinds) {
    // Under an admission, every ticked kind's file is checked before the first byte goes
    // out: a run whose voice file is refused must not leave the device with the firmware
    // alone. Each file is checked again as it is loaded for its transfer.
    if (InstalledFileAdmission() == nullptr) {
        return FileOutcome::Complete;
    }
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if ((tickedKinds >> kind & 1u) == 0) {
            continue;
        }
        CString name;
        CString path;
        {
            std::lock_guard<std::mutex> lock(g_textLock);
            name = *kKinds[kind].name;
            path = *kKinds[kind].path;
        }
        // Without a file its prompt comes at its turn, as without an admission.
        if (name.GetLength() < NAME_MIN_LENGTH) {
            continue;
        }
        m_bytesSent = 0;
        m_fileEnd = FileEnd{};
        m_fileEnd.kind = kind;
        UpdateImage image;
        const UpdateFileVerdict verdict = LoadUpdateFile(kind, path, image);
        NoteLoaded(verdict, image);
        if (const std::optional<FileRefused> refused = Refusal(kind, path, verdict, image)) {
            Tell(refused->message, kind, refused->text, MB_OK);
            return EndFile(kind, Stopped() ? FileOutcome::Stopped : refused->outcome);
        }
    }
    return FileOutcome::Complete;
}

void DownloadRun::NoteLoaded(UpdateFileVerdict verdict, const UpdateImage& image) {
    m_fileEnd.verdict = verdict;
    m_fileEnd.imageType = image.type;
    m_fileEnd.imageAddress = image.address;
    m_fileEnd.imageLength = image.length;
}

std::optional<DownloadRun::FileRefused> DownloadRun::Refusal(int kind, const CString& path,
                                                             UpdateFileVerdict verdict,
                                                             const UpdateImage& image) const {
    const CString notCorrect = _T("File is not correct !!!!");
    const auto refused = [](const CString& text) {
        return FileRefused{FileOutcome::NotCorrect, UpdaterMessage::NotCorrect, text};
    };
    switch (verdict) {
    case UpdateFileVerdict::Loaded:
        if (!TypeMatchesKind(kind, image.type)) {
            return refused(notCorrect);
        }
        break;
    case UpdateFileVerdict::CannotRead:
        return FileRefused{FileOutcome::CannotRead, UpdaterMessage::CannotRead,
                           CString(_T("File cannot be read !!!!\r\n")) + path};
    case UpdateFileVerdict::NotCorrect:
        return refused(notCorrect);
    case UpdateFileVerdict::BodyTooShort:
        return refused(notCorrect + _T("\r\nIt holds fewer bytes than its header announces."));
    case UpdateFileVerdict::Empty:
        return refused(notCorrect + _T("\r\nThe file is empty."));
    }
    if (const FileAdmission* admission = InstalledFileAdmission()) {
        if (const std::optional<CString> why =
                admission->Refusal(kind, path, image.bytes, m_link.ModelName())) {
            return refused(notCorrect + _T("\r\n") + *why);
        }
    }
    return std::nullopt;
}

FileOutcome DownloadRun::PrepareFile(int kind, const CString& path) {
    g_progressPos = 0;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, path, m_file);
    NoteLoaded(verdict, m_file);
    // The bytes loaded here are those sent: an admission sees them, not the file as it was
    // at the press.
    if (const std::optional<FileRefused> refused = Refusal(kind, path, verdict, m_file)) {
        Tell(refused->message, kind, refused->text, MB_OK);
        m_file = UpdateImage{};
        return Stopped() ? FileOutcome::Stopped : refused->outcome;
    }
    if (kind == KIND_FIRMWARE) {
        g_transferMode = m_file.address == 0 ? MODE_FIRMWARE_WHOLE : MODE_FIRMWARE_FROM_ADDRESS;
    }
    m_fileEnd.transferMode = g_transferMode;
    return FileOutcome::Complete;
}

FileOutcome DownloadRun::OpeningExchange(int kind) {
    Pause(100000);
    if (!SendCommand(TRANSFER_MODES[g_transferMode].openingCommand)) {
        return ExchangeBroken();
    }
    FileOutcome outcome = ExpectAck(WAIT_ACK_TICKS);
    if (outcome != FileOutcome::Complete) {
        return outcome;
    }

    if (g_hostIs64Bit == 1) {
        Pause(1000);
    }
    if (!SendCommand(_T("Y\r\n"))) {
        return ExchangeBroken();
    }
    StartTickCount(WAIT_GEOMETRY_TICKS);
    if (g_hostIs64Bit == 1) {
        Pause(1000000);
    }
    g_packetSize = PACKET_SIZE;

    const bool dataRange = g_transferMode == MODE_DATA_RANGE;
    const int geometryBytes = TRANSFER_MODES[g_transferMode].geometryReplyBytes;
    const WaitResult waited = WaitReceived(geometryBytes, WAIT_GEOMETRY_TICKS);
    if (waited != WaitResult::Reply) {
        return OutcomeOf(waited);
    }
    m_replyBytesTaken = geometryBytes;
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
    m_fileEnd.blockSize = g_blockSize;
    m_fileEnd.blockCount = g_blockCount;
    return GeometryLeavesSomethingToSend() ? FileOutcome::Complete : FileOutcome::DoesNotFit;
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

FileOutcome DownloadRun::RangeExchange() {
    if (g_transferMode != MODE_DATA_RANGE) {
        if (!SendCommand(_T("e\r\n"))) {
            return ExchangeBroken();
        }
        const FileOutcome outcome = ExpectAck(WAIT_ACK_TICKS);
        if (g_transferMode == MODE_FIRMWARE_FROM_ADDRESS) {
            g_totalBytes -= m_file.address;
        }
        return outcome;
    }

    const DWORD count = RangeCount(m_file.length, g_blockSize);
    g_totalBytes = count;
    PutLittleEndian32(tmpBuffer.data(), m_file.address);
    PutLittleEndian32(tmpBuffer.data() + 4, count);
    if (!Purge()) {
        return ExchangeBroken();
    }
    Write(tmpBuffer.data(), 8);
    const FileOutcome outcome = ExpectAck(WAIT_RANGE_TICKS);
    if (outcome != FileOutcome::Complete) {
        return outcome;
    }
    if (!SendCommand(_T("e\r\n"))) {
        return ExchangeBroken();
    }
    return ExpectAck(WAIT_RANGE_ERASE_TICKS);
}

FileOutcome DownloadRun::DataPhase(int kind) {
    // 64-bit counters: a total near 4 GiB must not wrap and send forever.
    std::uint64_t fileOffset = m_file.bodyOffset;
    BYTE retryCount = 0;
    const std::uint64_t bodyEnd = std::uint64_t{m_file.bodyOffset} + m_file.BodyBytesPresent();

    for (;;) {
        if (Stopped()) {
            return FileOutcome::Stopped;
        }
        if (m_link.PortGone()) {
            return FileOutcome::DeviceGone;
        }
        if (!SendCommand(_T("C\r\n"))) {
            return ExchangeBroken();
        }
        if (g_hostIs64Bit != 1) {
            m_link.SleepMilliseconds(1);
        }
        const std::uint64_t chunk =
            m_bytesSent >= m_file.length
                ? 0
                : std::min<std::uint64_t>(m_file.length - m_bytesSent, g_packetSize);
        g_rxArrived = 0;
        g_rxText[0].store(0, std::memory_order_relaxed);
        if (!Purge()) {
            return ExchangeBroken();
        }

        tmpBuffer.fill(0xFF);
        // Never past the loaded bytes: a short settings file ends in 0xFF padding.
        const std::uint64_t copy = std::min(chunk, fileOffset < bodyEnd ? bodyEnd - fileOffset : 0);
        // Read from the file, not its mapping: a file cut short meanwhile fails the run
        // rather than the process.
        if (copy != 0 && !m_file.view.Read(static_cast<DWORD>(fileOffset), tmpBuffer.data(),
                                           static_cast<DWORD>(copy))) {
            return FileOutcome::FileChanged;
        }
        Write(tmpBuffer.data(), g_packetSize);

        BYTE reply = 0;
        WaitResult waited = WaitReply(WAIT_ACK_TICKS, reply);
        if (waited != WaitResult::Reply) {
            return OutcomeOf(waited);
        }
        if (reply != REPLY_ACK) {
            if (++retryCount > MAX_RETRIES) {
                return FileOutcome::TooManyRejections;
            }
            continue;
        }

        std::uint32_t sum = 0;
        for (BYTE b : tmpBuffer) {
            sum += b;
        }
        const BYTE checksumRecord[2] = {static_cast<BYTE>(sum), static_cast<BYTE>(sum >> 8)};
        if (!SendCommand(_T("K\r\n")) || !Purge()) {
            return ExchangeBroken();
        }
        Write(checksumRecord, sizeof(checksumRecord));

        waited = WaitReply(WAIT_ACK_TICKS, reply);
        if (waited != WaitResult::Reply) {
            return OutcomeOf(waited);
        }
        if (reply == REPLY_ACCEPTED) {
            Pause(1000);
            retryCount = 0;
            fileOffset += g_packetSize;
            // The last packet may reach past the total (a firmware from an address that is
            // no multiple of the packet size): the device takes the total and no more.
            m_bytesSent = std::min<std::uint64_t>(m_bytesSent + g_packetSize, g_totalBytes);
            g_progressPos = ProgressPercent(m_bytesSent, g_totalBytes);
            m_link.OnProgress(kind, m_bytesSent, g_totalBytes);
            if (m_bytesSent < g_totalBytes) {
                continue;
            }
            return FileOutcome::Complete;
        }
        if (reply == REPLY_END) {
            return FileOutcome::EndedByDevice;
        }
        if (++retryCount > MAX_RETRIES) {
            return FileOutcome::TooManyRejections;
        }
    }
}

bool DownloadRun::Stopped() const {
    return m_link.StopRequested();
}

bool DownloadRun::Purge() {
    ReachStepPoint(StepPoint::PurgeStarting);
    // Nothing is purged for a run that is stopping or a device that is gone: the replies of
    // the last exchange would still stand, to be taken for the next one's.
    if (Stopped() || m_link.PortGone()) {
        ReachStepPoint(StepPoint::PurgeDone);
        return false;
    }
    const int received = m_link.Purge();
    ReachStepPoint(StepPoint::PurgeDone);
    // The protocol numbers nothing: a byte besides the reply that was taken (a stray, or
    // the real reply after a stray was taken for it) leaves the device in a state the
    // worker cannot know. Going on could write a packet to the wrong place.
    const bool expected = m_replyBytesTaken < 0 || received <= m_replyBytesTaken;
    m_replyBytesTaken = 0;
    return expected;
}

void DownloadRun::Write(const void* data, DWORD length) {
    // Nothing more reaches the device once the window is closing or the device is gone;
    // the link makes the same test under its write lock, against a stop arriving now.
    ReachStepPoint(StepPoint::WriteStarting);
    if (!Stopped() && !m_link.PortGone()) {
        m_link.Write(data, length);
    }
    ReachStepPoint(StepPoint::WriteDone);
}

bool DownloadRun::SendCommand(LPCTSTR command) {
    // A command goes out as the first three bytes of its UTF-16 text: letter, 0x00, 0x0D.
    CString str = command;
    if (!Purge()) {
        return false;
    }
    Write(str.GetString(), static_cast<DWORD>(str.GetLength()));
    return true;
}

void DownloadRun::StartTickCount(unsigned limitTicks) {
    g_tickCount = 0;
    m_link.WaitBegins(limitTicks);
}

DownloadRun::WaitResult DownloadRun::WaitReply(unsigned limitTicks, BYTE& reply) {
    StartTickCount(limitTicks);
    // A delivery that is only a late keep-alive banner sets the flag but is no reply.
    const WaitResult result = WaitUntil(
        [] {
            return g_rxArrived.load(std::memory_order_acquire) != 0 &&
                   g_rxReplyBytes.load(std::memory_order_acquire) != 0;
        },
        limitTicks);
    if (result != WaitResult::Reply) {
        return result;
    }
    // A one-byte reply that came with other bytes cannot be told from them.
    if (g_rxReplyBytes.load(std::memory_order_acquire) != 1) {
        return WaitResult::Unexpected;
    }
    reply = static_cast<BYTE>(g_rxHead[0].load(std::memory_order_relaxed));
    m_replyBytesTaken = 1;
    return result;
}

DownloadRun::WaitResult DownloadRun::WaitReceived(int count, unsigned limitTicks) {
    return WaitUntil([count] { return g_rxReplyBytes.load(std::memory_order_acquire) >= count; },
                     limitTicks);
}

template <typename Condition>
DownloadRun::WaitResult DownloadRun::WaitUntil(Condition arrived, unsigned limitTicks) {
    // Every test is made after reading the wake count, so a reply, tick, stop or lost
    // port that comes while the tests run still ends the wait below at once.
    WaitResult result = WaitResult::Reply;
    for (;;) {
        const std::uint32_t seen = m_link.WakeCount();
        if (arrived()) {
            ReachStepPoint(StepPoint::ReplyTaken);
            result = WaitResult::Reply;
            break;
        }
        if (g_tickCount.load() > limitTicks) {
            result = WaitResult::TimedOut;
            break;
        }
        if (Stopped()) {
            result = WaitResult::Stopped;
            break;
        }
        if (m_link.PortGone()) {
            result = WaitResult::Gone;
            break;
        }
        m_link.AwaitWake(seen);
    }
    m_link.WaitEnds(result == WaitResult::TimedOut);
    return result;
}

FileOutcome DownloadRun::ExpectAck(unsigned limitTicks) {
    BYTE reply = 0;
    const WaitResult waited = WaitReply(limitTicks, reply);
    if (waited != WaitResult::Reply) {
        return OutcomeOf(waited);
    }
    if (reply == REPLY_ACK) {
        return FileOutcome::Complete;
    }
    // What a port that hung up leaves is no answer of the device's.
    return m_link.PortGone() ? FileOutcome::DeviceGone : FileOutcome::WrongReply;
}

FileOutcome DownloadRun::ExchangeBroken() const {
    if (Stopped()) {
        return FileOutcome::Stopped;
    }
    return m_link.PortGone() ? FileOutcome::DeviceGone : FileOutcome::Unexpected;
}

FileOutcome DownloadRun::OutcomeOf(WaitResult waited) const {
    switch (waited) {
    case WaitResult::TimedOut:
        return FileOutcome::TimedOut;
    case WaitResult::Gone:
        return FileOutcome::DeviceGone;
    case WaitResult::Stopped:
        return FileOutcome::Stopped;
    case WaitResult::Unexpected:
    case WaitResult::Reply:
        break;
    }
    return ExchangeBroken();
}

void DownloadRun::AppendStatus(LPCTSTR text) {
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText += text;
    }
    m_link.OnStatusText(text);
}

void DownloadRun::Tell(UpdaterMessage which, int kind, const CString& text, UINT type) {
    m_link.OnMessageBox(which, kind, text);
    m_link.MessageBox(text, type);
}

void DownloadRun::Pause(double us) {
    ReachStepPoint(StepPoint::PauseStarting);
    m_link.DelayMicroseconds(us);
    ReachStepPoint(StepPoint::PauseEnded);
}

void DownloadRun::SuccessEnd() {
    m_link.StopProgressTimer();
    Pause(100000);
    Tell(UpdaterMessage::Succeeded, -1, _T("Downloading OK !!!\r\n"), MB_OK | MB_ICONEXCLAMATION);
    g_downloading = 0;
    g_linkState = 0;
    EndRun(RunOutcome::Succeeded);
}

void DownloadRun::AbortEnd() {
    m_file = UpdateImage{};
    Pause(500000);
    g_downloading = 0;
    m_link.StopProgressTimer();
    EndRun(RunOutcome::Aborted);
}

void DownloadRun::FailureEnd() {
    AppendStatus(_T("FAIL !!!\r\n"));
    Tell(UpdaterMessage::Failed, m_fileEnd.kind, _T("Download Fail!!!"),
         MB_OK | MB_ICONEXCLAMATION);
    g_downloading = 0;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    m_link.StopProgressTimer();
    m_file = UpdateImage{};
    EndRun(RunOutcome::Failed);
}

void DownloadRun::StoppedEnd() {
    // The window is closing: no message, nothing more to the device.
    m_file = UpdateImage{};
    g_downloading = 0;
    m_link.OnRunEnd({RunOutcome::Stopped, m_endedBy});
}

void DownloadRun::EndRun(RunOutcome outcome) {
    ReachStepPoint(StepPoint::RunEnding);
    m_link.OnRunEnd({outcome, m_endedBy});
}
