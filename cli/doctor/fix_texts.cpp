#include "cli/doctor/fix_texts.h"

#include <algorithm>

#include "cli/ports/udev_rule.h"
#include "cli/report/terminal_text.h"

namespace fwcli::doctor {

std::string ShellWord(std::string_view word) {
    const auto safe = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:,+@%=").find(c) != std::string_view::npos;
    };
    if (!word.empty() && std::all_of(word.begin(), word.end(), safe)) {
        return std::string(word);
    }
    const std::string shown = TerminalText(word);
    if (shown == word) {
        std::string quoted = "'";
        for (const char c : word) {
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        }
        return quoted + "'";
    }
    // Within $'...' a backslash and a quote are escaped, and the report's own escapes of the
    // other bytes are the shell's.
    std::string escaped;
    for (const char c : word) {
        escaped += c == '\\' ? "\\\\" : c == '\'' ? "\\'" : std::string(1, c);
    }
    return "$'" + TerminalText(escaped) + "'";
}

std::string UsbIdsText(const fwlinux::UsbIds& ids) {
    return "USB " + ids.vendor + ":" + ids.product;
}

std::string InstallRuleFix(const std::string& why) {
    return why +
           ", install fwload's udev rule with the device plugged in, then plug it in again:\n" +
           "  fwload --udev-rule | sudo tee " + UDEV_RULE_FILE + "\n" +
           "  sudo udevadm control --reload && sudo udevadm trigger";
}

} // namespace fwcli::doctor
