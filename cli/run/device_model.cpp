#include "cli/run/device_model.h"

#include "transfer/update_file.h"

namespace fwcli {

std::string ModelShown(const ConnectedDevice& device) {
    if (!device.Takes(KIND_DATABASE)) {
        return OTHER_MODEL;
    }
    std::string model;
    for (const char16_t c : device.model.Text()) {
        model += static_cast<char>(c < 0x80 ? c : '?');
    }
    // The banner pads the name with spaces.
    model.erase(model.find_last_not_of(' ') + 1);
    return model;
}

} // namespace fwcli
