#include "platform/afx/detail/message_dispatch.h"

#include "platform/afx/detail/window_table.h"

namespace afx {

LRESULT DispatchMessageTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr || record->owner == nullptr) {
        return 0;
    }
    return record->owner->WindowProc(message, wParam, lParam);
}

void NotifyCommand(HWND dialog, int id, HWND control) {
    DispatchMessageTo(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(control));
}

} // namespace afx
