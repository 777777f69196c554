// Which ports of the serial-port map are USB CDC ports, the device's kind: the ones the
// port scan takes. On Windows the USBSER driver names its values \Device\USBSER000, ...;
// the map on Linux names cdc_acm ports the same way, so the scan's test of a value's
// name holds on both.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/serialcomm_map.h"

namespace fwlinux {

// The name the map gives its index-th USB CDC port: \Device\USBSER000, \Device\USBSER001.
std::string UsbCdcValueName(int index);

// Whether a value's name, as the registry view shows it, is a USB CDC port's: "USBSER"
// at characters 8 to 13, case-sensitive; the characters ahead of them are not looked at,
// and what follows them does not matter. A name shorter than 14 characters never is.
bool IsUsbCdcValueName(std::u16string_view valueName);

// The map's values of USB CDC ports, in the map's order: the order in which the port scan
// meets them.
std::vector<SerialCommValue> UsbCdcValues(const SerialCommMap& map);

// The device paths of the map's USB CDC ports, in the map's order. Exact bytes: a path need
// not be UTF-8.
std::vector<std::string> UsbCdcPortPaths(const SerialCommMap& map);

// The same of the map as the port scan sees it now, narrowed by the port filter.
std::vector<std::string> UsbCdcPortPaths();

} // namespace fwlinux
