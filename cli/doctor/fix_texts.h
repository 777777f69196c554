// Texts several of the doctor's items share: the fixes that install fwload's udev rule, how
// a device's ids are named, and a name written into a command to paste.
#pragma once

#include <string>
#include <string_view>

#include "platform/linux/udev_rules.h"

namespace fwcli::doctor {

// `word` as one word of a shell's command line, so that a command pasted from the report
// names exactly these bytes: bare when it holds only characters no shell takes for anything,
// else in single quotes ('\'' for a quote). A word with a byte the report would show escaped
// (a control character, a byte that is not UTF-8) is written $'...' with each such byte as
// \xNN, the very text the report shows, which bash, zsh, ksh and POSIX.1-2024 shells read back
// into the bytes.
std::string ShellWord(std::string_view word);

// "USB 1234:5678"
std::string UsbIdsText(const fwlinux::UsbIds& ids);

// What to run, with the device plugged in, to install fwload's rule for it (one command a
// line, after `why`).
std::string InstallRuleFix(const std::string& why);

} // namespace fwcli::doctor
