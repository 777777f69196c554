#include "cli/ports/udev_rule.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cli/report/terminal_text.h"
#include "platform/linux/udev_rules.h"

namespace fwcli {

std::optional<std::string> UdevRuleFor(const fwlinux::UdevProperties& record) {
    const std::optional<fwlinux::UsbIds> ids = fwlinux::UsbIdsOf(record);
    if (!ids) {
        return std::nullopt;
    }
    return "# fwload: the PX41DN updater's port (USB " + ids->vendor + ":" + ids->product +
           ") for the user at the seat.\n"
           "# Install it, then plug the device in again:\n"
           "#     fwload --udev-rule | sudo tee " +
           UDEV_RULE_FILE +
           "\n"
           "#     sudo udevadm control --reload && sudo udevadm trigger\n"
           "# - uaccess: the user logged in at the seat may open the port, without a group;\n"
           "#   logind reads the tag at 73, so the file's number must be lower.\n"
           "# - GROUP/MODE: members of dialout may still open it (ssh, no seat).\n"
           "# - ID_MM_DEVICE_IGNORE: ModemManager does not probe the port as a modem.\n"
           "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"" +
           ids->vendor + "\", ATTRS{idProduct}==\"" + ids->product +
           "\", TAG+=\"uaccess\", GROUP=\"dialout\", MODE=\"0660\", "
           "ENV{ID_MM_DEVICE_IGNORE}=\"1\"\n";
}

int PrintUdevRule(const std::string& portPath) {
    const std::optional<fwlinux::UdevProperties> record = fwlinux::UdevPropertiesOf(portPath);
    const std::optional<std::string> rule = record ? UdevRuleFor(*record) : std::nullopt;
    if (!rule) {
        std::fprintf(stderr,
                     "fwload: %s has no USB vendor and product ids in udev (%s): it is not a "
                     "USB device, so no rule can name it\n",
                     TerminalText(portPath).c_str(),
                     record ? "its record lacks ID_VENDOR_ID and ID_MODEL_ID"
                            : "no record of the port");
        return EXIT_NOT_USB;
    }
    std::fputs(rule->c_str(), stdout);
    return EXIT_UPDATED;
}

} // namespace fwcli
