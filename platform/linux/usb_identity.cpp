#include "platform/linux/usb_identity.h"

namespace fwlinux {
namespace {

std::optional<std::string> Property(const UdevProperties& record, const char* name) {
    const auto found = record.find(name);
    return found == record.end() ? std::nullopt : std::optional<std::string>(found->second);
}

} // namespace

std::optional<UsbIdentity> UsbIdentityOf(const std::string& port) {
    const auto record = UdevPropertiesOf(port);
    return record ? UsbIdentityOfRecord(*record) : std::nullopt;
}

std::optional<UsbIdentity> UsbIdentityOfRecord(const UdevProperties& record) {
    const auto vendor = Property(record, "ID_VENDOR_ID");
    const auto product = Property(record, "ID_MODEL_ID");
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbIdentity{*vendor, *product, Property(record, "ID_SERIAL_SHORT"),
                       Property(record, "ID_PATH"), Property(record, "USEC_INITIALIZED")};
}

} // namespace fwlinux
