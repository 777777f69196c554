// Line speeds as plain numbers, also those without a B-constant, through the kernel's
// termios2 interface. Kept apart because its header clashes with <termios.h>.
#pragma once

#include <optional>

#include "platform/win32/win32_types.h"

namespace win32 {

std::optional<DWORD> ReadLineSpeed(int fd);

// Sets an arbitrary rate; when the driver refuses it or applies a rate more than 3 %
// away, the previous rate is put back and false is returned.
bool SetArbitraryLineSpeed(int fd, DWORD rate);

} // namespace win32
