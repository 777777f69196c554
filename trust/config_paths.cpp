/*
 * Derives the user's settings folder from the environment alone: a relative or empty variable
 * counts as unset, and the disk isn't consulted.
 */
#include "trust/config_paths.h"

#include <cstdlib>

namespace fwtrust {

std::string UserConfigFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/fwload";
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.config/fwload";
    }
    return {};
}

} // namespace fwtrust
