// One run of the download worker: sends every ticked kind, in order, with the
// command-and-acknowledge transfer protocol, and ends in one of its ends. It reaches the
// world only through its link.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/afx/afxwin.h"
#include "app/updater_listener.h"
#include "transfer/transfer_state.h"
#include "transfer/update_file.h"

class WorkerLink;

class DownloadRun {
public:
    explicit DownloadRun(WorkerLink& link);

    void Execute();

private:
    enum class WaitResult { Reply, TimedOut, Gone, Stopped, Unexpected };

    void LetOutstandingAnswerLand();
    void AwaitModel(std::uint32_t tickedKinds);
    bool DeviceTakes(int kind) const;
    FileOutcome RefuseKind(int kind);
    FileOutcome SendKind(int kind);
    FileOutcome PrepareFile(int kind, const CString& path);
    // A file refused before anything of it is sent: how its kind ends, and its box.
    struct FileRefused {
        FileOutcome outcome;
        UpdaterMessage message;
        CString text;
    };
    std::optional<FileRefused> Refusal(int kind, const CString& path, UpdateFileVerdict verdict,
                                       const UpdateImage& image) const;
    void NoteLoaded(UpdateFileVerdict verdict, const UpdateImage& image);
    FileOutcome AdmitTickedFiles(std::uint32_t tickedKinds);
    FileOutcome OpeningExchange(int kind);
    FileOutcome RangeExchange();
    FileOutcome DataPhase(int kind);
    bool GeometryLeavesSomethingToSend() const;

    bool Stopped() const;
    bool Purge();
    void Write(const void* data, DWORD length);
    bool SendCommand(LPCTSTR command);
    WaitResult WaitReply(unsigned limitTicks, BYTE& reply);
    WaitResult WaitReceived(int count, unsigned limitTicks);
    template <typename Condition> WaitResult WaitUntil(Condition arrived, unsigned limitTicks);
    FileOutcome ExpectAck(unsigned limitTicks);
    FileOutcome EndFile(int kind, FileOutcome outcome);
    FileOutcome OutcomeOf(WaitResult waited) const;
    // Why an exchange cannot go on: a stop, a device that went away, or bytes besides the
    // reply awaited, in that order.
    FileOutcome ExchangeBroken() const;
    void StartTickCount(unsigned limitTicks);

    void AppendStatus(LPCTSTR text);
    // Shows a message box once the listener has been told of it.
    void Tell(UpdaterMessage which, int kind, const CString& text, UINT type);
    void Pause(double us);
    void SuccessEnd();
    void AbortEnd();
    void FailureEnd();
    void StoppedEnd();
    void EndRun(RunOutcome outcome);

    WorkerLink& m_link;
    UpdateImage m_file;
    bool m_fileCompleted = false;
    // The current kind's file as far as its transfer has got, and the end of the one that
    // ended the run early.
    FileEnd m_fileEnd;
    std::optional<FileEnd> m_endedBy;
    // Reply bytes taken since the last Purge; -1 while anything may have come (a new
    // kind begins after the keep-alive's answer and the pauses).
    int m_replyBytesTaken = -1;
    std::uint64_t m_bytesSent = 0;
    std::array<BYTE, PACKET_SIZE> tmpBuffer{};
};
