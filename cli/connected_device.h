// What the updater's dialog knows of the device it is connected to.
#pragma once

#include <string>

class CfwloadDlg;

namespace fwcli {

// What --probe and the events say of a model that takes firmware and voice only.
inline const std::string OTHER_MODEL = "other";

// The bootloader answered and DOWNLOAD is enabled.
bool DeviceConnected(CfwloadDlg& dialog);
// The path of the port the dialog uses, e.g. /dev/ttyACM0.
std::string PortPathOf(const CfwloadDlg& dialog);
// "PX41DN", or OTHER_MODEL for a model that does not take the database, radar and WiFi
// kinds.
std::string ConnectedModel(CfwloadDlg& dialog);

} // namespace fwcli
