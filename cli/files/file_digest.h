// The SHA-256 of an open file, read in chunks so that a file of any size costs a fixed
// buffer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fwcli {

// Of the first `size` bytes of the open regular file, read from its start whatever its
// position. Lower-case hex, as sha256sum prints it; nullopt when fewer bytes can be read.
std::optional<std::string> FileSha256(int descriptor, std::uint64_t size);

} // namespace fwcli
