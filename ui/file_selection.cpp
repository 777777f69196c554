// The "Select File" rows: a check box that says whether a kind is sent, and a "..."
// button whose picker chooses the kind's file.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "transfer/update_kinds.h"

struct SelectionRow {
    std::atomic<std::int32_t>& ticked;
    UpdateKind kind; // its controls
};

struct BrowseRow {
    UpdateKind kind; // its picker's filter and wildcard
    CString& path;
    CString& name;
};

namespace {

const SelectionRow kFirmwareRow{g_useFirmware, KIND_FIRMWARE};
const SelectionRow kVoiceRow{g_useVoice, KIND_VOICE};
const SelectionRow kDatabaseRow{g_useDatabase, KIND_DATABASE};
const SelectionRow kRadarRow{g_useRadar, KIND_RADAR};
const SelectionRow kWifiRow{g_useWifi, KIND_WIFI};

} // namespace

// Toggles a row from the state its member remembers (the box has toggled itself on the
// same click) and returns the member's new value.
int CfwloadDlg::ToggleSelection(bool wasTicked, const SelectionRow& row) {
    const int ticked = wasTicked ? 0 : 1;
    row.ticked = ticked;
    GetDlgItem(UPDATE_KINDS[row.kind].pathFieldId)->EnableWindow(ticked);
    GetDlgItem(UPDATE_KINDS[row.kind].browseButtonId)->EnableWindow(ticked);
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    UpdateStatusLog();
    return ticked;
}

void CfwloadDlg::RefuseModelKinds() {
    // As unticking by hand leaves a row, box and member included, so that the check
    // handlers and the data exchange go on from the state the operator sees.
    for (const SelectionRow* row : {&kDatabaseRow, &kRadarRow, &kWifiRow}) {
        const UpdateKindInfo& kind = UPDATE_KINDS[row->kind];
        CWnd* box = GetDlgItem(kind.checkBoxId);
        box->EnableWindow(FALSE);
        static_cast<CButton*>(box)->SetCheck(BST_UNCHECKED);
        row->ticked = 0;
        GetDlgItem(kind.pathFieldId)->EnableWindow(FALSE);
        GetDlgItem(kind.browseButtonId)->EnableWindow(FALSE);
    }
    m_chkDatabase = 0;
    m_chkRadar = false;
    m_chkWifi = false;
}

void CfwloadDlg::OnCheckFirmware() {
    m_chkFirmware = ToggleSelection(m_chkFirmware == 1, kFirmwareRow);
}

void CfwloadDlg::OnCheckVoice() {
    m_chkVoice = ToggleSelection(m_chkVoice == 1, kVoiceRow);
}

void CfwloadDlg::OnCheckDatabase() {
    m_chkDatabase = ToggleSelection(m_chkDatabase == 1, kDatabaseRow);
}

void CfwloadDlg::OnCheckRadar() {
    m_chkRadar = ToggleSelection(m_chkRadar, kRadarRow) == 1;
}

void CfwloadDlg::OnCheckWifi() {
    m_chkWifi = ToggleSelection(m_chkWifi, kWifiRow) == 1;
}

void CfwloadDlg::BrowseSelection(const BrowseRow& row, CEdit& pathField) {
    const UpdateKindInfo& kind = UPDATE_KINDS[row.kind];
    // One filter entry, "Description|wildcard||"; the file name box starts with the wildcard.
    const CString filter = CString(kind.filterDescription) + _T("|") + kind.wildcard + _T("||");
    CFileDialog dlg(TRUE, nullptr, kind.wildcard, OFN_FILEMUSTEXIST, filter, this);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    CString path = dlg.GetPathName();
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        row.path = path;
        row.name = dlg.GetFileName();
    }
    pathField.SetWindowText(_T(""));
    pathField.ReplaceSel(path + _T("\r\n"), FALSE);
    UpdateData(FALSE);
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        g_statusText.Empty();
    }
    UpdateStatusLog();
}

void CfwloadDlg::OnBrowseFirmware() {
    BrowseSelection({KIND_FIRMWARE, g_fwPath, g_fwName}, m_fwPathEdit);
}

void CfwloadDlg::OnBrowseVoice() {
    BrowseSelection({KIND_VOICE, g_voicePath, g_voiceName}, m_voicePathEdit);
}

void CfwloadDlg::OnBrowseDatabase() {
    BrowseSelection({KIND_DATABASE, g_dbPath, g_dbName}, m_dbPathEdit);
}

void CfwloadDlg::OnBrowseRadar() {
    BrowseSelection({KIND_RADAR, g_radarPath, g_radarName}, m_radarPathEdit);
}

void CfwloadDlg::OnBrowseWifi() {
    BrowseSelection({KIND_WIFI, g_wifiPath, g_wifiName}, m_wifiPathEdit);
}
