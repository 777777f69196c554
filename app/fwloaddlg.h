// The updater's main dialog: every control the operator sees, the current port object
// and the message map through which the other subsystems' handlers are reached.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "app/updater_listener.h"
#include "platform/afx/afxwin.h"
#include "res/resource.h"

class CMycomm;
struct SelectionRow;
struct BrowseRow;

// Its members are defined across the updater's folders, a file a job; each group below
// names its file.
class CfwloadDlg : public CDialog {
public:
    // app/fwloaddlg.cpp
    explicit CfwloadDlg(CWnd* pParent = nullptr);
    ~CfwloadDlg() override;
    static bool IsNativeAmd64();

    // The dialog's template, its timers and the worker's message to it.
    enum { IDD = IDD_FWLOAD_DIALOG };
    static constexpr UINT_PTR TIMER_SCAN = 1;
    static constexpr UINT TIMER_SCAN_PERIOD_MS = 1000;
    static constexpr UINT_PTR TIMER_PROGRESS = 2;
    static constexpr UINT TIMER_PROGRESS_PERIOD_MS = 100;
    // The worker's last word to the dialog, sent synchronously once g_downloading is 0.
    static constexpr UINT WM_DOWNLOAD_ENDED = WM_USER + 3;

    // transfer/download_worker.cpp: the worker's pauses: as long as laid down, ended early
    // by a stop or a lost port.
    void DelayMicroseconds(double us);

    // ui/status_log.cpp: rebuilds the whole status log from the shared state.
    void UpdateStatusLog();

    // Who hears what the updater does (the shell front end): the device's link on this
    // thread, the runs on the worker's. Set before the first tick; the window sets none.
    void SetUpdaterListener(UpdaterListener* listener) { m_updaterListener = listener; }

    // The link's port object: made and dropped by device/port_scan.cpp.
    CMycomm* m_pComm = nullptr;

protected:
    HICON m_hIcon = nullptr; // app/fwloaddlg.cpp

public:
    // The port's settings, the controls and their data exchange (DoDataExchange, in
    // app/fwloaddlg.cpp); the rows are handled in ui/file_selection.cpp, the log and the
    // bar in ui/status_log.cpp.
    CString m_portNameSetting;
    CString m_baudRateSetting;
    CEdit m_logEdit;
    CProgressCtrl m_progress;
    CEdit m_fwPathEdit;
    CEdit m_voicePathEdit;
    CEdit m_dbPathEdit;
    int m_chkFirmware = 0;
    int m_chkVoice = 0;
    int m_chkDatabase = 0;
    CEdit m_radarPathEdit;
    bool m_chkRadar = false;
    CEdit m_wifiPathEdit;
    bool m_chkWifi = false;

protected:
    // Application shell: app/fwloaddlg.cpp, with the message map.
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnSysCommand(UINT nID, LPARAM lParam);
    void OnPaint();
    HCURSOR OnQueryDragIcon();
    void OnBnClickedExit();
    void OnDestroy();
    void OnTimer(UINT_PTR nIDEvent);

    // Device link, finding and keeping the device: device/port_scan.cpp.
    void ScanForDevice();
    void Connect(const CString& portName);
    void KeepAlive();
    void SendIdentificationRequest();
    void EndLinkWithoutPort();
    // At both teardowns: the device's model, and with it its kinds, go with the device.
    void ForgetModel();
    void DropPort();
    void ReportGone(DeviceGone why);
    void ReportOpenFailureOnce(const CString& portName, int error);
    bool MapListsPort(const CString& portName) const;

    // Device link, what the port tells: device/port_notices.cpp.
    // Takes the model from the banner's answer once its place has come, and enables or
    // refuses the model's kinds; whether the model is told.
    bool TakeModel();
    // Tells the listener, once a link, of a device identified by its banner, or of the
    // link's end.
    void ReportConnected();
    LRESULT OnPortData(WPARAM wParam, LPARAM lParam);
    LRESULT OnPortClosed(WPARAM wParam, LPARAM lParam);

    // Update transfer: transfer/download_worker.cpp.
    void OnBnClickedDownload();
    static UINT DownloadThreadProc(LPVOID pParam);
    LRESULT OnDownloadEnded(WPARAM wParam, LPARAM lParam);
    void RequestDownloadStop();
    void JoinDownloadWorker();
    void StopDownloadWorker();
    // During a run, once a tick: has the run's port left the serial-port map?
    void WatchRunPort();
    // The run's device is gone: its port hung up or left the map. Worker thread too.
    bool RunPortLost() const;

    // Operator interface, the "Select File" rows: ui/file_selection.cpp.
    void OnCheckFirmware();
    void OnCheckVoice();
    void OnCheckDatabase();
    void OnCheckRadar();
    void OnCheckWifi();
    void OnBrowseFirmware();
    void OnBrowseVoice();
    void OnBrowseDatabase();
    void OnBrowseRadar();
    void OnBrowseWifi();
    int ToggleSelection(bool wasTicked, const SelectionRow& row);
    // A device whose model does not take the database, radar and WiFi kinds: their rows
    // are disabled and unticked, their chosen files kept.
    void RefuseModelKinds();
    void BrowseSelection(const BrowseRow& row, CEdit& pathField);

    // Operator interface, the status log and the bar: ui/status_log.cpp.
    void AppendStatusLine(CString line);
    void ShowProgress();

    DECLARE_MESSAGE_MAP()

private:
    friend class DialogWorkerLink;

    // The worker's run: transfer/download_worker.cpp, and the worker's link to the dialog
    // (transfer/dialog_link.cpp).
    // The running (or last) download worker, kept so that ending the dialog can stop
    // it before the dialog and its port object go away.
    CWinThread* m_pDownloadThread = nullptr;
    // From a press of DOWNLOAD to the run's WM_DOWNLOAD_ENDED; on the interface thread
    // only. While it is set a press does nothing and a banner leaves DOWNLOAD disabled.
    bool m_runActive = false;
    // Set when the dialog is being destroyed; checked by the worker at every wait, pause
    // and write. m_portWriteLock makes "check, then write" one step against it.
    std::atomic<bool> m_stopDownload{false};
    std::mutex m_portWriteLock;
    // The port object the current run writes to; alive until the run has ended.
    CMycomm* m_runPort = nullptr;
    // Set by the tick that finds the run's port gone from the map.
    std::atomic<bool> m_runPortLost{false};
    // Told by the link (device/) and the run (transfer/).
    UpdaterListener* m_updaterListener = nullptr;

    // The device's link: device/port_scan.cpp and device/port_notices.cpp.
    // The last port and reason reported on the diagnostic channel.
    CString m_lastOpenFailure;
    // Port objects closed but not yet released (their WM_PORT_CLOSED is to come): they
    // still hold their ports, so a refusal to open one of those is our own doing.
    std::vector<CMycomm*> m_closingPorts;
    // What the device's banners have told of its model; the worker reads it too.
    std::atomic<DeviceModel> m_deviceModel{DeviceModel::Untold};
    // The model as its banner names it, before another model is called "PX41DN". Written
    // under g_textLock: the worker reads it too.
    CString m_bannerModel;
    // Banners of this link that came without the model's place, up to the few after which
    // the device is reported without a model.
    int m_untoldBanners = 0;
    bool m_connectedReported = false;
    bool HeldByClosingPort(const CString& devicePath) const; // device/port_scan.cpp
};
