// The owner window of a port object in tests: a modeless About box whose handlers
// record every notice and do what the updater's dialog does with them.
#pragma once

#include <string>
#include <vector>

#include "comm/mycomm.h"
#include "comm/port_messages.h"
#include "platform/afx/automation.h"
#include "platform/afx/afxwin.h"
#include "res/resource.h"

class PortOwnerDialog : public CDialog {
public:
    struct Notice {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };

    PortOwnerDialog() : CDialog(IDD_ABOUTBOX) {
        automation::EnsureApplication();
        Create(IDD_ABOUTBOX);
    }
    ~PortOwnerDialog() override { DestroyWindow(); }

    // Off: the data handler leaves the bytes in the port's buffer, so arrivals pile up.
    bool readOut = true;
    std::vector<Notice> notices;
    std::string received; // what the data handler read out, in order

    int Count(UINT message) const {
        int count = 0;
        for (const Notice& notice : notices) {
            count += notice.message == message ? 1 : 0;
        }
        return count;
    }
    // wParam of the last WM_PORT_DATA, -1 before the first.
    long long LastHeld() const {
        for (auto it = notices.rbegin(); it != notices.rend(); ++it) {
            if (it->message == WM_PORT_DATA) {
                return static_cast<long long>(it->wParam);
            }
        }
        return -1;
    }
    bool WaitForHeld(long long held) {
        return automation::RunUntil([&] { return LastHeld() == held; }, 20000);
    }
    bool WaitForClosed() {
        return automation::RunUntil([&] { return Count(WM_PORT_CLOSED) > 0; }, 20000);
    }

protected:
    LRESULT OnPortData(WPARAM wParam, LPARAM lParam) {
        notices.push_back({WM_PORT_DATA, wParam, lParam});
        if (readOut) {
            static char block[RX_CHUNK_SIZE];
            const int taken =
                reinterpret_cast<CMycomm*>(lParam)->ReadOut(block, static_cast<int>(wParam));
            if (taken > 0) {
                received.append(block, static_cast<std::size_t>(taken));
            }
        }
        return 0;
    }
    LRESULT OnPortClosed(WPARAM wParam, LPARAM lParam) {
        notices.push_back({WM_PORT_CLOSED, wParam, lParam});
        auto* comm = reinterpret_cast<CMycomm*>(lParam);
        comm->ReleaseHandles();
        delete comm;
        return 0;
    }

    DECLARE_MESSAGE_MAP()
};
