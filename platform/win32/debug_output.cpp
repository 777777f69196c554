/*
 * Writes debug text to standard error and flushes it at once.
 */
#include <cstdio>

#include "platform/win32/win32.h"

void OutputDebugStringA(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}
