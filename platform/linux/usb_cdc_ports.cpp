#include "platform/linux/usb_cdc_ports.h"

#include <algorithm>
#include <cstdio>

#include "platform/linux/device_path.h"
#include "text/utf.h"

namespace fwlinux {
namespace {

// The driver's tag follows "\Device\", the namespace of the drivers' device objects.
constexpr std::string_view DEVICE_NAMESPACE = "\\Device\\";
constexpr std::string_view USB_CDC_DRIVER_TAG = "USBSER";

} // namespace

std::string UsbCdcValueName(int index) {
    char number[16];
    std::snprintf(number, sizeof number, "%03d", index);
    return std::string(DEVICE_NAMESPACE) + std::string(USB_CDC_DRIVER_TAG) + number;
}

bool IsUsbCdcValueName(std::u16string_view valueName) {
    if (valueName.size() < DEVICE_NAMESPACE.size() + USB_CDC_DRIVER_TAG.size()) {
        return false;
    }
    return std::ranges::equal(
        valueName.substr(DEVICE_NAMESPACE.size(), USB_CDC_DRIVER_TAG.size()), USB_CDC_DRIVER_TAG,
        [](char16_t name, char tag) { return name == static_cast<unsigned char>(tag); });
}

std::vector<SerialCommValue> UsbCdcValues(const SerialCommMap& map) {
    std::vector<SerialCommValue> values;
    if (!map) {
        return values;
    }
    for (const SerialCommValue& value : *map) {
        // Tested as the registry view shows the name to the scan: as UTF-16 text.
        if (IsUsbCdcValueName(win32::Utf8ToUtf16(value.name))) {
            values.push_back(value);
        }
    }
    return values;
}

std::vector<std::string> UsbCdcPortPaths(const SerialCommMap& map) {
    std::vector<std::string> paths;
    for (const SerialCommValue& value : UsbCdcValues(map)) {
        paths.push_back(DevicePathOfValue(value));
    }
    return paths;
}

std::vector<std::string> UsbCdcPortPaths() {
    return UsbCdcPortPaths(CurrentSerialCommMap());
}

} // namespace fwlinux
