// CWnd objects the framework hands out for windows the program did not bind itself.
#pragma once

#include "platform/afx/detail/window_table.h"

namespace afx {

// The one object per control that GetDlgItem returns, of the control's class (CEdit,
// CButton, CProgressCtrl or CWnd). It lives as long as the program, so a caller may keep
// it even after the dialog has gone.
CWnd* ControlObjectOf(const WindowRecord& control);

// A window object for no window: every operation on it does nothing.
CWnd* InertWindow();
bool IsInertWindowHandle(HWND hwnd);

// The dialog's control with that id (user-interface thread); nullptr if it has none.
std::shared_ptr<WindowRecord> FindControl(HWND dialog, int id);

} // namespace afx
