// Texts several of the doctor's items share: the fixes that install fwload's udev rule, and
// how a device's ids are named.
#pragma once

#include <string>

#include "platform/linux/udev_rules.h"

namespace fwcli::doctor {

// "USB 1234:5678"
std::string UsbIdsText(const fwlinux::UsbIds& ids);

// What to run, with the device plugged in, to install fwload's rule for it (one command a
// line, after `why`).
std::string InstallRuleFix(const std::string& why);

} // namespace fwcli::doctor
