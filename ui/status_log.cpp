// The status log, rebuilt whole from the shared state, and the progress display.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "transfer/update_kinds.h"

#include <algorithm>

namespace {

// Shows the shared state in the dialog. A rebuild snapshots the shared strings, empties the log
// control and appends line by line, so text written straight into the control is lost at the next
// one. ShowProgress moves the bar and, while g_downloading is 1, rebuilds the log too.
constexpr int LINE_BUFFER_SIZE = 256; // a line of up to 255 characters and its NUL
constexpr int LOG_GUARD_LENGTH = 0x4000;

const WCHAR CONNECTED_LINE[] = u"PX41DN is connected.";
constexpr LPCTSTR FIRMWARE_LABEL = UPDATE_KINDS[KIND_FIRMWARE].fileLineLabel;
constexpr LPCTSTR VOICE_LABEL = UPDATE_KINDS[KIND_VOICE].fileLineLabel;
constexpr LPCTSTR DATABASE_LABEL = UPDATE_KINDS[KIND_DATABASE].fileLineLabel;
constexpr LPCTSTR RADAR_LABEL = UPDATE_KINDS[KIND_RADAR].fileLineLabel;

} // namespace

void CfwloadDlg::UpdateStatusLog() {
    WCHAR InData[LINE_BUFFER_SIZE] = {};
    // Lines pass through the line buffer; one too long for it is shown whole instead of
    // being cut or overrunning the buffer.
    auto append = [&](const CString& line) {
        // A length of 255 leaves room for the NUL; 256 takes the other branch.
        if (line.GetLength() < LINE_BUFFER_SIZE) {
            // The zero fill ends the copied text and clears what a longer previous line left.
            std::fill(std::begin(InData), std::end(InData), 0);
            std::copy_n(line.GetString(), line.GetLength(), InData);
            AppendStatusLine(CString(InData));
        } else {
            AppendStatusLine(line);
        }
    };

    CString fwName, voiceName, dbName, radarName, statusText;
    {
        // Held only while copying, so the control is updated without it. Callers must have
        // released this non-recursive mutex.
        std::lock_guard<std::mutex> lock(g_textLock);
        fwName = g_fwName;
        voiceName = g_voiceName;
        dbName = g_dbName;
        radarName = g_radarName;
        statusText = g_statusText;
    }

    m_logEdit.SetWindowText(_T(""));
    if (g_bootloaderSeen == 1) {
        append(CONNECTED_LINE);
    }
    append(CString(u'-', 83));
    if (g_useFirmware == 1) {
        append(CString(FIRMWARE_LABEL) + fwName);
    }
    if (g_useVoice == 1) {
        append(CString(VOICE_LABEL) + voiceName);
    }
    if (g_useDatabase == 1) {
        append(CString(DATABASE_LABEL) + dbName);
    }
    if (g_useRadar == 1) {
        append(CString(RADAR_LABEL) + radarName);
    }
    // Appended even when empty, which leaves a blank last line.
    append(statusText);
}

void CfwloadDlg::AppendStatusLine(CString line) {
    CString nStr = line + _T("\r\n");
    // Tested before the append, so the text can pass 16384 characters by one line before the next
    // call clears it.
    if (m_logEdit.GetWindowTextLength() > LOG_GUARD_LENGTH) {
        m_logEdit.SetWindowText(_T(""));
    }
    m_logEdit.SetSel(static_cast<DWORD>(-1), FALSE);
    m_logEdit.ReplaceSel(nStr, FALSE);
}

void CfwloadDlg::ShowProgress() {
    // Reads the controls into the members first, so that UpdateData(FALSE) below doesn't overwrite
    // the operator's input with old values.
    UpdateData(TRUE);
    m_progress.SetPos(g_progressPos);
    if (g_downloading == 1) {
        UpdateStatusLog();
    }
    UpdateData(FALSE);
    ReachStepPoint(StepPoint::ProgressShown);
}
