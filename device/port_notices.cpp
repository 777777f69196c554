// The dialog's handlers of its port object's notices: received bytes and the end of
// the receive thread.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "comm/mycomm.h"
#include "device/reply_handoff.h"
#include "platform/linux/device_path.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr WCHAR FULL_MODEL[] = u"PX41DN";
constexpr int FULL_MODEL_LENGTH = 6;
constexpr int MODEL_POSITION = 15;
static_assert(MODEL_TOLD_LENGTH == MODEL_POSITION + FULL_MODEL_LENGTH);
// Banners whose model's place never came before the device is reported connected without
// a model: the rest of the first two had the whole of their tick to come.
constexpr int UNTOLD_BANNERS_BEFORE_REPORT = 3;
// The most received bytes g_rxText holds; one more byte keeps the terminating zero.
constexpr int RX_TEXT_CAPACITY = RX_TEXT_SIZE - 1;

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

    if (g_linkState == 1 && BlockHoldsBanner(block, std::max(taken, 0))) {
        g_linkState = 2;
        g_bootloaderSeen = 1;
        // A run that waits for the answer to the keep-alive outstanding at its start.
        WakeWorker();
        // A banner for the request outstanding at the press: the run keeps DOWNLOAD, from
        // the press (m_runActive) through the worker's own flag to the run's end.
        if (!m_runActive && g_downloading != 1) {
            GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE);
        }
        if (!TakeModel() && m_untoldBanners < UNTOLD_BANNERS_BEFORE_REPORT) {
            ++m_untoldBanners;
        }
        UpdateStatusLog();
        if (m_deviceModel != DeviceModel::Untold ||
            m_untoldBanners >= UNTOLD_BANNERS_BEFORE_REPORT) {
            ReportConnected();
        }
    } else if (taken > 0 && g_bootloaderSeen == 1 && g_modelName[0] == 0 && TakeModel()) {
        // The rest of a banner that came in pieces told the model.
        ReportConnected();
    }
    return 0;
}

bool CfwloadDlg::TakeModel() {
    if (g_modelName[0] != 0) {
        return true;
    }
    // The model as far as the answer has come: a block cut before the model's place says
    // nothing of it, and the model waits for the rest or for a later banner.
    const BannerAnswer answer = CurrentBannerAnswer();
    if (answer.length < MODEL_TOLD_LENGTH) {
        return false;
    }
    // One character per received byte, sign-extended: 0x80..0xFF never equal a letter.
    // Places beyond the answer hold no received data: zeros there.
    for (int i = 0; i < MODEL_NAME_LENGTH; ++i) {
        const int position = MODEL_POSITION + i;
        g_modelName[i] = position < answer.length
                             ? static_cast<WCHAR>(static_cast<std::int16_t>(
                                   static_cast<signed char>(answer.bytes[position])))
                             : 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_textLock);
        m_bannerModel = ModelNameText();
    }
    const bool takesItsKinds = std::equal(g_modelName, g_modelName + FULL_MODEL_LENGTH, FULL_MODEL);
    if (takesItsKinds) {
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
    m_deviceModel = takesItsKinds ? DeviceModel::PX41DN : DeviceModel::Other;
    // A run that waits for the model before it sends anything.
    WakeWorker();
    return true;
}

void CfwloadDlg::ReportConnected() {
    if (m_connectedReported || m_updaterListener == nullptr || m_pComm == nullptr) {
        return;
    }
    m_connectedReported = true;
    ConnectedDevice device;
    device.port = fwlinux::DevicePath(m_portNameSetting.ToPathBytes());
    device.modelTold = m_deviceModel != DeviceModel::Untold;
    device.model = m_bannerModel;
    device.kinds = 1u << KIND_FIRMWARE | 1u << KIND_VOICE;
    // As the banner that gave the model enabled them.
    if (m_deviceModel == DeviceModel::PX41DN) {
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
