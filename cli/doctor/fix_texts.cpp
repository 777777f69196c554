#include "cli/doctor/fix_texts.h"

#include "cli/ports/udev_rule.h"

namespace fwcli::doctor {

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
