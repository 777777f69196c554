// The port object's synchronous notices to its owner window. lParam is the port object;
// WM_PORT_DATA's wParam is the number of bytes its receive buffer holds.
#pragma once

#include "platform/win32/win32_types.h"

#define WM_PORT_DATA (WM_USER + 1)
#define WM_PORT_CLOSED (WM_USER + 2)
