// How the shell names a connected device's model.
#pragma once

#include <string>

#include "app/updater_listener.h"

namespace fwcli {

// What --probe, --list and the events say of a model that takes firmware and voice only.
inline const std::string OTHER_MODEL = "other";

// The model as its banner names it ("PX41DN"), or OTHER_MODEL for a model that does not
// take the database, radar and WiFi kinds: what tells models apart is the kinds they take.
std::string ModelShown(const ConnectedDevice& device);

} // namespace fwcli
