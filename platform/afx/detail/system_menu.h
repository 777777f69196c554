// The window menu (system menu) of a dialog, offered as its context menu.
#pragma once

#include <memory>

#include <QMenu>

#include "platform/afx/afxwin.h"

namespace afx {

// The menu object GetSystemMenu hands out for the window; it lives as long as the
// program, so a caller may keep it.
CMenu* SystemMenuOf(HWND hwnd);

// The window's menu: Close, then the items the program appended; choosing an item sends
// WM_SYSCOMMAND with its id. nullptr when the window has no window menu.
std::unique_ptr<QMenu> BuildSystemMenu(HWND hwnd, QWidget* parent);

} // namespace afx
