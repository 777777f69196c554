// Once a second: find the device's USB serial port in the serial-port map, connect,
// probe it, and tear the link down when the device stops answering or leaves.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "comm/mycomm.h"
#include "platform/linux/device_path.h"
#include "platform/linux/open_failure_advice.h"
#include "platform/linux/usb_cdc_ports.h"
#include "platform/win32/win32.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace {

constexpr int VALUE_NAME_CAPACITY = 255; // characters
constexpr int VALUE_DATA_CAPACITY = 510; // bytes

// The USB serial driver's port: the driver's tag at characters 8 to 13 of the value's
// name. The test has one home, beside the map that names the values
// (platform/linux/usb_cdc_ports.h).
bool IsUsbSerialValueName(const WCHAR* name, DWORD length) {
    return fwlinux::IsUsbCdcValueName(std::u16string_view(name, length));
}

CString PortNameFromValueData(const BYTE* data, DWORD byteCount) {
    const DWORD maxChars = byteCount / sizeof(WCHAR);
    CString name;
    for (DWORD i = 0; i < maxChars; ++i) {
        WCHAR ch = static_cast<WCHAR>(data[2 * i] | data[2 * i + 1] << 8);
        if (ch == 0) {
            break;
        }
        name += ch;
    }
    return name;
}

} // namespace

void CfwloadDlg::ScanForDevice() {
    if (g_downloading == 1) {
        return;
    }

    // Lost reply: the request sent to an identified device at the previous tick has
    // not been answered.
    if (g_linkState == 1 && g_bootloaderSeen == 1) {
        g_linkState = 0;
        g_bootloaderSeen = 0;
        DropPort();
        GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
        ForgetModel();
        m_logEdit.SetWindowText(_T(""));
        m_logEdit.SetSel(static_cast<DWORD>(-1), FALSE);
        {
            std::lock_guard<std::mutex> lock(g_textLock);
            g_statusText.Empty();
        }
        g_progressPos = 0;
        m_progress.SetPos(0);
        ReportGone(DeviceGone::LostReply);
    }

    bool found = false;
    g_linkState = 0;

    HKEY hKey = nullptr;
    CString szSubKey = _T("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    const REGSAM view = g_hostIs64Bit == 1 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, szSubKey, 0, KEY_READ | view, &hKey) != ERROR_SUCCESS) {
        EndLinkWithoutPort();
        return;
    }

    WCHAR szValueName[VALUE_NAME_CAPACITY];
    BYTE szValueData[VALUE_DATA_CAPACITY];
    for (DWORD index = 0;; ++index) {
        DWORD dwcValueName = VALUE_NAME_CAPACITY;
        DWORD dwcValueData = VALUE_DATA_CAPACITY;
        DWORD type = 0;
        if (RegEnumValueW(hKey, index, szValueName, &dwcValueName, nullptr, &type, szValueData,
                          &dwcValueData) != ERROR_SUCCESS) {
            break;
        }
        if (!IsUsbSerialValueName(szValueName, dwcValueName)) {
            continue;
        }
        const CString portName = PortNameFromValueData(szValueData, dwcValueData);
        if (g_bootloaderSeen == 1) {
            KeepAlive();
        } else {
            Connect(portName);
        }
        found = true;
        break;
    }
    RegCloseKey(hKey);

    if (!found) {
        EndLinkWithoutPort();
    }
}

void CfwloadDlg::Connect(const CString& portName) {
    if (m_pComm != nullptr) {
        // Waiting: the port opened at an earlier tick has not shown the banner yet. Ask
        // again on the same port object rather than open the port a second time; a
        // device that answers late is identified by the next request.
        if (portName == m_portNameSetting) {
            SendIdentificationRequest();
            return;
        }
        // The map now names another port: let the old one go before trying the new one.
        DropPort();
    }

    m_portNameSetting = portName;
    m_pComm = new CMycomm(CString(_T("\\\\.\\")) + m_portNameSetting, m_baudRateSetting, _T("None"),
                          _T("8 Bit"), _T("1 Bit"));
    if (m_pComm->Open(GetSafeHwnd())) {
        m_lastOpenFailure.Empty();
        SendIdentificationRequest();
    } else {
        const int error = Win32LastOpenErrno();
        // Refused because our own port object, closed earlier in this tick, still holds
        // the port: no one else is to blame, and a later tick connects.
        if (!HeldByClosingPort(m_pComm->m_portName)) {
            ReportOpenFailureOnce(m_portNameSetting, error);
        }
        GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
        // No receive thread exists, so no WM_PORT_CLOSED will come: release it here.
        m_pComm->Close();
        m_pComm->ReleaseHandles();
        delete m_pComm;
        m_pComm = nullptr;
    }
}

void CfwloadDlg::ReportOpenFailureOnce(const CString& portName, int error) {
    // The scan retries every second: tell the user once, not once a second, and again
    // only when the reason changes.
    CString failure = portName;
    failure += static_cast<WCHAR>(u'#');
    failure += CString::FromUtf8(std::to_string(error));
    if (failure == m_lastOpenFailure) {
        return;
    }
    m_lastOpenFailure = failure;
    const std::string devicePath = fwlinux::DevicePath(portName.ToPathBytes());
    OutputDebugStringA(fwlinux::DescribeOpenFailure(devicePath, error).c_str());
}

void CfwloadDlg::KeepAlive() {
    SendIdentificationRequest();
}

void CfwloadDlg::SendIdentificationRequest() {
    g_linkState = 1;
    m_pComm->Purge();
    CString request = _T("i\r\n");
    // The first three bytes of the UTF-16 text: 0x69 0x00 0x0D.
    m_pComm->Write(request.GetString(), static_cast<DWORD>(request.GetLength()));
}

void CfwloadDlg::EndLinkWithoutPort() {
    if (g_bootloaderSeen == 1) {
        // Port lost: the device's port has left the map. The log stays for the operator to
        // read; the model goes with the device, since the next one may be another model.
        g_bootloaderSeen = 0;
        DropPort();
        GetDlgItem(IDC_DOWNLOAD)->EnableWindow(FALSE);
        ForgetModel();
        {
            std::lock_guard<std::mutex> lock(g_textLock);
            g_statusText.Empty();
        }
        ReportGone(DeviceGone::PortLeft);
    } else if (m_pComm != nullptr) {
        // A port still waiting for its first banner whose value has gone.
        DropPort();
    }
}

void CfwloadDlg::ForgetModel() {
    // The next banner, whichever device sends it, takes the model and sets its kinds anew.
    // The ticks stay: the same device plugged back in finds them as the operator left them.
    g_modelName[0] = 0;
    m_deviceModel = DeviceModel::Untold;
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        m_bannerModel.Empty();
    }
    m_untoldBanners = 0;
    m_connectedReported = false;
    GetDlgItem(IDC_CHECK_DATABASE)->EnableWindow(FALSE);
    GetDlgItem(IDC_CHECK_RADAR)->EnableWindow(FALSE);
    GetDlgItem(IDC_CHECK_WIFI)->EnableWindow(FALSE);
}

void CfwloadDlg::ReportGone(DeviceGone why) {
    if (m_updaterListener != nullptr) {
        m_updaterListener->OnDeviceGone(why);
    }
}

void CfwloadDlg::DropPort() {
    // The object is deleted by the handler of its receive thread's last notice.
    if (m_pComm != nullptr) {
        m_closingPorts.push_back(m_pComm);
        m_pComm->Close();
        m_pComm = nullptr;
    }
}

bool CfwloadDlg::HeldByClosingPort(const CString& devicePath) const {
    return std::ranges::any_of(m_closingPorts,
                               [&](const CMycomm* port) { return port->m_portName == devicePath; });
}

bool CfwloadDlg::MapListsPort(const CString& portName) const {
    HKEY hKey = nullptr;
    const REGSAM view = g_hostIs64Bit == 1 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, _T("HARDWARE\\DEVICEMAP\\SERIALCOMM"), 0, KEY_READ | view,
                      &hKey) != ERROR_SUCCESS) {
        return false;
    }
    WCHAR szValueName[VALUE_NAME_CAPACITY];
    BYTE szValueData[VALUE_DATA_CAPACITY];
    bool listed = false;
    for (DWORD index = 0; !listed; ++index) {
        DWORD dwcValueName = VALUE_NAME_CAPACITY;
        DWORD dwcValueData = VALUE_DATA_CAPACITY;
        DWORD type = 0;
        if (RegEnumValueW(hKey, index, szValueName, &dwcValueName, nullptr, &type, szValueData,
                          &dwcValueData) != ERROR_SUCCESS) {
            break;
        }
        listed = IsUsbSerialValueName(szValueName, dwcValueName) &&
                 PortNameFromValueData(szValueData, dwcValueData) == portName;
    }
    RegCloseKey(hKey);
    return listed;
}
