// How the shell names a connected device's model.
#pragma once

#include <optional>
#include <string>

#include "app/updater_listener.h"

namespace fwcli {

// What --probe, --list and the events say of a model that takes firmware and voice only.
inline const std::string OTHER_MODEL = "other";
// And of a device whose banners never held the model's place: it takes firmware and
// voice, as another model does, but is not called one.
inline const std::string UNTOLD_MODEL = "unknown";

// The model as its banner names it ("PX41DN", "PX30"), its padding trimmed and each
// character beyond ASCII as '?'; none when its banners never told it.
std::optional<std::string> ModelName(const ConnectedDevice& device);

// The model as its banner names it ("PX41DN"), OTHER_MODEL for a model that does not take
// the database, radar and WiFi kinds (what tells models apart is the kinds they take), or
// UNTOLD_MODEL.
std::string ModelShown(const ConnectedDevice& device);

// How the shell's messages name the device: "a PX41DN", "not a PX41DN".
std::string DeviceIs(const ConnectedDevice& device);

} // namespace fwcli
