// The dialog's handlers of its port object's notices: received bytes and the end of
// the receive thread.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "comm/mycomm.h"
#include "device/reply_handoff.h"
#include "platform/linux/device_path.h"
#include "platform/win32/comm_device.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr WCHAR BANNER[] = u"BOOTLOADER";
constexpr int BANNER_LENGTH = 10;
constexpr WCHAR FULL_MODEL[] = u"PX41DN";
constexpr int FULL_MODEL_LENGTH = 6;
constexpr int MODEL_POSITION = 15;
// The most received bytes g_rxText holds; one more byte keeps the terminating zero.
constexpr int RX_TEXT_CAPACITY = RX_TEXT_SIZE - 1;

bool MatchesAt(const WCHAR* tempData, int count, int position, const WCHAR* text, int length) {
    if (position < 0 || position + length > count) {
        return false;
    }
    for (int i = 0; i < length; ++i) {
        if (tempData[position + i] != text[i]) {
            return false;
        }
    }
    return true;
}

// g_modelName up to its first NUL, at most all ten characters.
CString ModelNameText() {
    int length = 0;
    while (length < MODEL_NAME_LENGTH && g_modelName[length] != 0) {
        ++length;
    }
    return CString(g_modelName, length);
}

} // namespace

LRESULT CfwloadDlg::OnPortData(WPARAM wParam, LPARAM /*lParam*/) {
    ReachStepPoint(StepPoint::PortDataHandling);
    if (m_pComm == nullptr) {
        return 0;
    }

    // A notice of more than g_rxText holds takes what fits; the rest stays in the port's
    // buffer for the next notice.
    const int count = static_cast<int>(std::min<WPARAM>(wParam, RX_TEXT_CAPACITY));

    static char block[RX_TEXT_SIZE];
    const int taken = HandOffDelivery(
        [this](char* destination, int length) { return m_pComm->ReadOut(destination, length); },
        block, count);
    ReachStepPoint(StepPoint::ReplyPublished);

    // One character per received byte, sign-extended: 0x80..0xFF never equal a letter.
    static WCHAR tempData[RX_TEXT_SIZE];
    int lastB = 0;
    const int received = taken > 0 ? taken : 0;
    for (int i = 0; i < received; ++i) {
        tempData[i] =
            static_cast<WCHAR>(static_cast<std::int16_t>(static_cast<signed char>(block[i])));
        if (tempData[i] == u'B') {
            lastB = i;
        }
    }

    if (g_linkState == 1) {
        if (!MatchesAt(tempData, received, lastB, BANNER, BANNER_LENGTH)) {
            return 0;
        }
        // The first banner since the link came up identifies the device; the rest keep it.
        const bool connecting = g_bootloaderSeen != 1;
        g_linkState = 2;
        g_bootloaderSeen = 1;
        // A run that waits for the answer to the keep-alive outstanding at its start.
        WakeWorker();
        // A banner for the request outstanding at the press: the run keeps DOWNLOAD, from
        // the press (m_runActive) through the worker's own flag to the run's end.
        if (!m_runActive && g_downloading != 1) {
            GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE);
        }

        // The model as the banner names it, before another model is called "PX41DN".
        CString bannerModel;
        if (g_modelName[0] == 0) {
            // Positions beyond the block hold no received data: copy zeros there.
            for (int i = 0; i < MODEL_NAME_LENGTH; ++i) {
                const int position = MODEL_POSITION + i;
                g_modelName[i] = position < received ? tempData[position] : 0;
            }
            bannerModel = ModelNameText();
            m_modelTakesItsKinds =
                MatchesAt(tempData, received, MODEL_POSITION, FULL_MODEL, FULL_MODEL_LENGTH);
            if (m_modelTakesItsKinds) {
                GetDlgItem(IDC_CHECK_DATABASE)->EnableWindow(TRUE);
                GetDlgItem(IDC_CHECK_RADAR)->EnableWindow(TRUE);
                GetDlgItem(IDC_CHECK_WIFI)->EnableWindow(TRUE);
            } else {
                for (int i = 0; i <= FULL_MODEL_LENGTH; ++i) {
                    g_modelName[i] = FULL_MODEL[i];
                }
                // Ticked for an earlier device, or before any: never sent to this one.
                RefuseModelKinds();
            }
        } else {
            bannerModel = ModelNameText();
        }
        UpdateStatusLog();
        if (connecting) {
            ReportConnected(bannerModel);
        }
    }
    return 0;
}

void CfwloadDlg::ReportConnected(const CString& bannerModel) {
    if (m_updaterListener == nullptr || m_pComm == nullptr) {
        return;
    }
    ConnectedDevice device;
    device.port = fwlinux::DevicePath(m_portNameSetting.ToPathBytes());
    device.model = bannerModel;
    device.kinds = 1u << KIND_FIRMWARE | 1u << KIND_VOICE;
    // As the banner that gave the model enabled them.
    if (m_modelTakesItsKinds) {
        device.kinds |= 1u << KIND_DATABASE | 1u << KIND_RADAR | 1u << KIND_WIFI;
    }
    m_updaterListener->OnDeviceConnected(device);
}

LRESULT CfwloadDlg::OnPortClosed(WPARAM /*wParam*/, LPARAM lParam) {
    CMycomm* pComm = reinterpret_cast<CMycomm*>(lParam);
    std::erase(m_closingPorts, pComm);
    pComm->ReleaseHandles();
    delete pComm;
    return 0;
}
