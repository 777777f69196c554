// Where the bench's trust settings are: the system's folder, then the user's.
#pragma once

#include <string>

namespace fwtrust {

inline constexpr const char* SYSTEM_CONFIG_FOLDER = "/etc/fwload";

// $XDG_CONFIG_HOME/fwload, or ~/.config/fwload; empty when neither is set absolute.
std::string UserConfigFolder();

} // namespace fwtrust
