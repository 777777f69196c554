// The SHA-256 of a file, read in chunks so that a file of any size costs a fixed buffer.
#pragma once

#include <optional>
#include <string>

namespace fwcli {

// Lower-case hex, as sha256sum prints it; nullopt when the file cannot be read whole.
std::optional<std::string> FileSha256(const std::string& path);

} // namespace fwcli
