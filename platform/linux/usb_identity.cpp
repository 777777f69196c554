#include "platform/linux/usb_identity.h"

#include "platform/linux/udev_record.h"

namespace fwlinux {

std::optional<UsbIdentity> UsbIdentityOf(const std::string& port) {
    const auto record = UdevPropertiesOf(port);
    if (!record) {
        return std::nullopt;
    }
    const auto vendor = record->find("ID_VENDOR_ID");
    const auto product = record->find("ID_MODEL_ID");
    if (vendor == record->end() || product == record->end()) {
        return std::nullopt;
    }
    UsbIdentity identity{vendor->second, product->second, std::nullopt};
    if (const auto serial = record->find("ID_SERIAL_SHORT"); serial != record->end()) {
        identity.serial = serial->second;
    }
    return identity;
}

} // namespace fwlinux
