// The dialog's handlers of its port object's notices: received bytes and the end of
// the receive thread.
#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "app/step_points.h"
#include "comm/mycomm.h"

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

// How far g_rxText may hold anything but zeros. Only the handler stores other bytes
// there, so past its last block all is zero already: clearing the whole text for every
// one-byte reply would only cost time.
int g_rxTextDirty = RX_TEXT_SIZE;

// Hands a delivery to the worker: g_rxText holds it from index 0, the first bytes since
// the last Purge are gathered in g_rxHead, then the flag and the count are raised.
void PublishDelivery(const char* block, int taken) {
    for (int i = 0; i < taken; ++i) {
        g_rxText[i].store(block[i], std::memory_order_relaxed);
    }
    for (int i = taken; i < g_rxTextDirty; ++i) {
        g_rxText[i].store(0, std::memory_order_relaxed);
    }
    g_rxTextDirty = taken;
    const int base = g_rxCount.load(std::memory_order_relaxed);
    for (int i = 0; i < taken && base + i < RX_HEAD_SIZE; ++i) {
        if (base + i >= 0) {
            g_rxHead[base + i].store(block[i], std::memory_order_relaxed);
        }
    }
    g_rxArrived.store(1, std::memory_order_release);
    g_rxCount.fetch_add(taken, std::memory_order_release);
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
    int taken = 0;
    {
        // Read out, stored, counted and flagged in one step against Purge: a Purge comes
        // wholly before it (and the bytes it discarded are not here to take) or wholly after.
        std::lock_guard delivery(g_rxLock);
        taken = m_pComm->ReadOut(block, count);
        if (taken > 0) {
            PublishDelivery(block, taken);
        }
    }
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
        g_linkState = 2;
        g_bootloaderSeen = 1;
        // A banner for the request outstanding at the press: the run keeps DOWNLOAD, from
        // the press (m_runActive) through the worker's own flag to the run's end.
        if (!m_runActive && g_downloading != 1) {
            GetDlgItem(IDC_DOWNLOAD)->EnableWindow(TRUE);
        }

        if (g_modelName[0] == 0) {
            // Positions beyond the block hold no received data: copy zeros there.
            for (int i = 0; i < MODEL_NAME_LENGTH; ++i) {
                const int position = MODEL_POSITION + i;
                g_modelName[i] = position < received ? tempData[position] : 0;
            }
            if (MatchesAt(tempData, received, MODEL_POSITION, FULL_MODEL, FULL_MODEL_LENGTH)) {
                GetDlgItem(IDC_CHECK_DATABASE)->EnableWindow(TRUE);
                GetDlgItem(IDC_CHECK_RADAR)->EnableWindow(TRUE);
                GetDlgItem(IDC_CHECK_WIFI)->EnableWindow(TRUE);
            } else {
                for (int i = 0; i <= FULL_MODEL_LENGTH; ++i) {
                    g_modelName[i] = FULL_MODEL[i];
                }
            }
        }
        UpdateStatusLog();
    }
    return 0;
}

LRESULT CfwloadDlg::OnPortClosed(WPARAM /*wParam*/, LPARAM lParam) {
    CMycomm* pComm = reinterpret_cast<CMycomm*>(lParam);
    std::erase(m_closingPorts, pComm);
    pComm->ReleaseHandles();
    delete pComm;
    return 0;
}
