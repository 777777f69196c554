// Delivery of messages to a window's message map on the user-interface thread.
#pragma once

#include "platform/afx/afxwin.h"

namespace afx {

// Delivers the message to the object that owns the window; 0 when the window does not
// exist or has no such object (controls).
LRESULT DispatchMessageTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A button's BN_CLICKED notice to its dialog.
void NotifyCommand(HWND dialog, int id, HWND control);

} // namespace afx
