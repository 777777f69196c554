// One run of the download worker: sends every ticked kind, in order, with the
// command-and-acknowledge transfer protocol, and ends in one of three ends.
#pragma once

#include <array>

#include "platform/afx/afxwin.h"
#include "transfer/transfer_state.h"
#include "transfer/update_file.h"

class CfwloadDlg;
class CMycomm;

class DownloadRun {
public:
    explicit DownloadRun(CfwloadDlg& dlg);

    void Execute();

private:
    enum class WaitResult { Reply, TimedOut, Stopped };
    enum class FileResult { Complete, Failed, Aborted, Stopped };

    void LetOutstandingAnswerLand();
    FileResult SendKind(int kind);
    FileResult PrepareFile(int kind, const CString& path);
    FileResult OpeningExchange(int kind);
    FileResult RangeExchange();
    FileResult DataPhase();
    bool GeometryLeavesSomethingToSend() const;

    bool Stopped() const;
    void Purge();
    void Write(const void* data, DWORD length);
    void SendCommand(LPCTSTR command);
    WaitResult WaitReply(unsigned limitTicks, BYTE& reply);
    WaitResult WaitReceived(int count, unsigned limitTicks);
    template <typename Condition> WaitResult WaitUntil(Condition arrived, unsigned limitTicks);
    FileResult ExpectAck(unsigned limitTicks);

    void AppendStatus(LPCTSTR text);
    void Pause(double us);
    void SuccessEnd();
    void AbortEnd();
    void FailureEnd();
    void StoppedEnd();
    // The dialog enables DOWNLOAD again if a device is still connected.
    void GiveBackDownload();

    CfwloadDlg& m_dlg;
    CMycomm* m_port;
    UpdateImage m_file;
    bool m_fileCompleted = false;
    std::array<BYTE, PACKET_SIZE> tmpBuffer{};
};
