#include "cli/events/device_model.h"

#include "transfer/update_file.h"

namespace fwcli {

std::optional<std::string> ModelName(const ConnectedDevice& device) {
    if (!device.modelTold) {
        return std::nullopt;
    }
    std::string model;
    for (const char16_t c : device.model.Text()) {
        model += static_cast<char>(c < 0x80 ? c : '?');
    }
    // The banner pads the name with spaces.
    model.erase(model.find_last_not_of(' ') + 1);
    return model;
}

std::string ModelShown(const ConnectedDevice& device) {
    if (!device.modelTold) {
        return UNTOLD_MODEL;
    }
    if (!device.Takes(KIND_DATABASE)) {
        return OTHER_MODEL;
    }
    return *ModelName(device);
}

std::string DeviceIs(const ConnectedDevice& device) {
    const std::string model = ModelShown(device);
    if (model == UNTOLD_MODEL) {
        return "has not told its model";
    }
    return "is " + (model == OTHER_MODEL ? std::string("not a PX41DN") : "a " + model);
}

} // namespace fwcli
