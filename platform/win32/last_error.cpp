/*
 * Keeps a separate last error code for each thread, initially 0.
 */
#include "platform/win32/win32.h"

namespace {
thread_local DWORD t_lastError = 0;
}

DWORD GetLastError() {
    return t_lastError;
}

void SetLastError(DWORD errorCode) {
    t_lastError = errorCode;
}
