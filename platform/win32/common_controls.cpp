#include "platform/win32/win32.h"

// The dialog framework creates its controls itself; there is nothing to register.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) {
    return TRUE;
}
