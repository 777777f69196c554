// The processor architecture behind a uname machine name.
#pragma once

#include <string_view>

#include "platform/win32/win32_types.h"

namespace win32 {

// "x86_64" is AMD64, "aarch64"/"arm64" ARM64, "i386" to "i686" INTEL; anything else
// UNKNOWN.
WORD ProcessorArchitectureOfMachine(std::string_view machine);

} // namespace win32
