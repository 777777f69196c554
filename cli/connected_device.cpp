#include "cli/connected_device.h"

#include "app/fwloaddlg.h"
#include "app/shared_state.h"
#include "platform/afx/automation.h"

namespace fwcli {
namespace {

std::string ModelName() {
    std::string model;
    for (const WCHAR c : g_modelName) {
        if (c == 0) {
            break;
        }
        model += static_cast<char>(c < 0x80 ? c : '?');
    }
    // The banner pads the name with spaces.
    model.erase(model.find_last_not_of(' ') + 1);
    return model;
}

} // namespace

bool DeviceConnected(CfwloadDlg& dialog) {
    return g_bootloaderSeen == 1 && automation::ControlEnabled(dialog, IDC_DOWNLOAD);
}

std::string PortPathOf(const CfwloadDlg& dialog) {
    const std::string name = dialog.m_portNameSetting.ToPathBytes();
    return name.starts_with('/') ? name : "/dev/" + name;
}

// The dialog names every model that is not a PX41DN "PX41DN" too; what it does tell
// apart is whether the model takes the database, radar and WiFi kinds.
std::string ConnectedModel(CfwloadDlg& dialog) {
    return automation::ControlEnabled(dialog, IDC_CHECK_DATABASE) ? ModelName() : OTHER_MODEL;
}

} // namespace fwcli
