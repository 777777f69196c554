// Why a serial port could not be opened, and what the user can do about it.
#pragma once

#include <string>

namespace fwlinux {

// A few lines for the diagnostic channel: why the port at `devicePath` could not be
// opened (errno `error`) and how to fix it.
std::string DescribeOpenFailure(const std::string& devicePath, int error);

} // namespace fwlinux
