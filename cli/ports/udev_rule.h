// fwload --udev-rule: a udev rule for the connected device's USB ids that gives its port
// to the user at the seat (uaccess), keeps ModemManager away, and keeps the group as the
// way in for sessions without a seat.
#pragma once

#include <optional>
#include <string>

#include "platform/linux/udev_record.h"

namespace fwcli {

// Where the rule goes: numbered below 73, where logind's rule turns the uaccess tag into
// the seat user's access; a rule read later sets the tag too late.
inline constexpr const char* UDEV_RULE_FILE = "/etc/udev/rules.d/70-fwload.rules";

// The rule for the ids in a port's udev record; nullopt when it has no valid USB vendor
// and product ids (four hex digits each: nothing else may reach the rule's text).
std::optional<std::string> UdevRuleFor(const fwlinux::UdevProperties& record);

// Prints the rule for the port on standard output, or says on standard error why there
// is none; the exit status.
int PrintUdevRule(const std::string& portPath);

} // namespace fwcli
