// --repeat: device after device until a signal, each device updated once. How a device is
// told to be new is here, and only here.
#pragma once

#include <optional>
#include <string>

#include "app/updater_listener.h"

namespace fwcli {

class ScriptedRun;

// The device on `port` has been unplugged: its port has left the serial-port map, and the
// updater is not connected on it. A device that merely stops answering for a while and
// comes back on the same port is the same device, not a new one; the next device may be
// connected already, on another port.
bool DeviceLeft(const std::string& port, const std::optional<ConnectedDevice>& connected);

// Updates each device that answers, then waits until it has left before it takes the
// next; a summary at the end. The exit status: 0 when stopped while waiting and every
// device was updated, 1 when some device failed, 128 + the signal when one stopped a run.
int UpdateDeviceAfterDevice(ScriptedRun& run, bool json);

} // namespace fwcli
