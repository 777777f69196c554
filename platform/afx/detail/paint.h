// WM_PAINT: a window's paint event reaches its message map, and a CPaintDC made by the
// handler paints on the window during that event.
#pragma once

#include <QWidget>

#include "platform/afx/afxwin.h"

namespace afx {

// Called from the widget's paint event.
void PaintWindow(HWND hwnd, QWidget* widget);

} // namespace afx
