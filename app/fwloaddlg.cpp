#include "app/fwloaddlg.h"

#include "app/aboutdlg.h"
#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "comm/port_messages.h"
#include "device/reply_handoff.h"
#include "platform/win32/win32.h"

CfwloadDlg::CfwloadDlg(CWnd* pParent) : CDialog(IDD_FWLOAD_DIALOG, pParent) {
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDR_MAINFRAME) : nullptr;
}

CfwloadDlg::~CfwloadDlg() {
    // The worker uses this dialog and its port object until its run ends: stop it
    // before either goes away.
    StopDownloadWorker();
    if (m_pComm != nullptr) {
        // The window is gone, so no WM_PORT_CLOSED handler will run: the receive thread
        // releases the object itself once it sees that.
        m_pComm->Close();
        m_pComm = nullptr;
    }
}

void CfwloadDlg::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_STATUS_LOG, m_logEdit);
    DDX_Control(pDX, IDC_PROGRESS, m_progress);
    DDX_Control(pDX, IDC_FIRMWARE_PATH, m_fwPathEdit);
    DDX_Control(pDX, IDC_VOICE_PATH, m_voicePathEdit);
    DDX_Control(pDX, IDC_DATABASE_PATH, m_dbPathEdit);
    DDX_Check(pDX, IDC_CHECK_FIRMWARE, m_chkFirmware);
    DDX_Check(pDX, IDC_CHECK_VOICE, m_chkVoice);
    DDX_Check(pDX, IDC_CHECK_DATABASE, m_chkDatabase);
    DDX_Control(pDX, IDC_RADAR_PATH, m_radarPathEdit);
    DDX_Control(pDX, IDC_WIFI_PATH, m_wifiPathEdit);
}

BEGIN_MESSAGE_MAP(CfwloadDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_PORT_CLOSED, &CfwloadDlg::OnPortClosed)
ON_MESSAGE(WM_PORT_DATA, &CfwloadDlg::OnPortData)
ON_BN_CLICKED(IDC_DOWNLOAD, &CfwloadDlg::OnBnClickedDownload)
ON_MESSAGE(WM_DOWNLOAD_ENDED, &CfwloadDlg::OnDownloadEnded)
ON_WM_TIMER()
ON_BN_CLICKED(IDC_BROWSE_FIRMWARE, &CfwloadDlg::OnBrowseFirmware)
ON_BN_CLICKED(IDC_EXIT, &CfwloadDlg::OnBnClickedExit)
ON_BN_CLICKED(IDC_BROWSE_VOICE, &CfwloadDlg::OnBrowseVoice)
ON_BN_CLICKED(IDC_BROWSE_DATABASE, &CfwloadDlg::OnBrowseDatabase)
ON_BN_CLICKED(IDC_CHECK_FIRMWARE, &CfwloadDlg::OnCheckFirmware)
ON_BN_CLICKED(IDC_CHECK_VOICE, &CfwloadDlg::OnCheckVoice)
ON_BN_CLICKED(IDC_CHECK_DATABASE, &CfwloadDlg::OnCheckDatabase)
ON_BN_CLICKED(IDC_BROWSE_RADAR, &CfwloadDlg::OnBrowseRadar)
ON_BN_CLICKED(IDC_CHECK_RADAR, &CfwloadDlg::OnCheckRadar)
ON_BN_CLICKED(IDC_CHECK_WIFI, &CfwloadDlg::OnCheckWifi)
ON_BN_CLICKED(IDC_BROWSE_WIFI, &CfwloadDlg::OnBrowseWifi)
ON_WM_DESTROY()
END_MESSAGE_MAP()

BOOL CfwloadDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    CMenu* pSysMenu = GetSystemMenu(FALSE);
    if (pSysMenu != nullptr) {
        CString strAboutMenu;
        strAboutMenu.LoadString(IDS_ABOUTBOX);
        if (!strAboutMenu.IsEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, ID_SYSMENU_ABOUT, strAboutMenu);
        }
    }

    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);

    m_baudRateSetting = _T("10000000");
    m_portNameSetting = _T("COM8");

    m_progress.SetRange(0, 100);
    m_progress.SetPos(0);

    g_downloading = 0;
    g_linkState = 0;
    g_bootloaderSeen = 0;

    GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);

    m_chkFirmware = 0;
    g_useFirmware = 0;
    GetDlgItem(IDC_FIRMWARE_PATH)->EnableWindow(FALSE);
    GetDlgItem(IDC_BROWSE_FIRMWARE)->EnableWindow(FALSE);

    m_chkVoice = 0;
    g_useVoice = 0;
    GetDlgItem(IDC_VOICE_PATH)->EnableWindow(FALSE);
    GetDlgItem(IDC_BROWSE_VOICE)->EnableWindow(FALSE);

    m_chkDatabase = 0;
    g_useDatabase = 0;
    GetDlgItem(IDC_CHECK_DATABASE)->EnableWindow(FALSE);
    GetDlgItem(IDC_DATABASE_PATH)->EnableWindow(FALSE);
    GetDlgItem(IDC_BROWSE_DATABASE)->EnableWindow(FALSE);

    m_chkRadar = false;
    g_useRadar = 0;
    GetDlgItem(IDC_CHECK_RADAR)->EnableWindow(FALSE);
    GetDlgItem(IDC_RADAR_PATH)->EnableWindow(FALSE);
    GetDlgItem(IDC_BROWSE_RADAR)->EnableWindow(FALSE);

    m_chkWifi = false;
    g_useWifi = 0;
    GetDlgItem(IDC_CHECK_WIFI)->EnableWindow(FALSE);
    GetDlgItem(IDC_WIFI_PATH)->EnableWindow(FALSE);
    GetDlgItem(IDC_BROWSE_WIFI)->EnableWindow(FALSE);

    g_hostIs64Bit = IsNativeAmd64() ? 1 : 0;

    SetTimer(TIMER_SCAN, TIMER_SCAN_PERIOD_MS, nullptr);

    g_modelName[0] = 0;
    return TRUE;
}

void CfwloadDlg::OnSysCommand(UINT nID, LPARAM lParam) {
    if ((nID & 0xFFF0) == ID_SYSMENU_ABOUT) {
        CAboutDlg dlgAbout;
        dlgAbout.DoModal();
    } else {
        CDialog::OnSysCommand(nID, lParam);
    }
}

void CfwloadDlg::OnPaint() {
    if (IsIconic()) {
        CPaintDC dc(this);
        SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()), 0);

        // Centre the icon in the client rectangle.
        int cxIcon = GetSystemMetrics(SM_CXICON);
        int cyIcon = GetSystemMetrics(SM_CYICON);
        CRect rect;
        GetClientRect(&rect);
        int x = (rect.Width() - cxIcon + 1) / 2;
        int y = (rect.Height() - cyIcon + 1) / 2;
        dc.DrawIcon(x, y, m_hIcon);
    } else {
        CDialog::OnPaint();
    }
}

HCURSOR CfwloadDlg::OnQueryDragIcon() {
    return static_cast<HCURSOR>(m_hIcon);
}

void CfwloadDlg::OnBnClickedExit() {
    OnCancel();
}

void CfwloadDlg::OnDestroy() {
    // From here on the worker writes nothing more to the port.
    RequestDownloadStop();
    CDialog::OnDestroy();
}

void CfwloadDlg::OnTimer(UINT_PTR nIDEvent) {
    CDialog::OnTimer(nIDEvent);
    if (nIDEvent == TIMER_SCAN) {
        ScanForDevice();
        WatchRunPort();
        AdvanceTick();
    } else if (nIDEvent == TIMER_PROGRESS) {
        ShowProgress();
    }
}

bool CfwloadDlg::IsNativeAmd64() {
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    return si.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64;
}
