// --repeat, device after device. How fwload tells that a device is new is decided here and
// nowhere else: after a run it waits until the device's port has left the serial-port map
// and the updater is not connected on it (DeviceLeft); the next device to answer is new.
#include "cli/run/device_sequence.h"

#include <algorithm>

#include "cli/events/stop_signals.h"
#include "cli/exit_status.h"
#include "cli/report/repeat_summary.h"
#include "cli/run/scripted_run.h"
#include "platform/linux/usb_cdc_ports.h"
#include "platform/linux/usb_identity.h"

namespace fwcli {
namespace {

constexpr int WAIT_SLICE_MS = 1000;
// The map is read from sysfs or a file: often enough to notice an unplug at once.
constexpr int MAP_POLL_MS = 50;

bool MapListsPort(const std::string& port) {
    return std::ranges::count(fwlinux::UsbCdcPortPaths(), port) > 0;
}

// Until the device has left, or a signal came: whether it left.
bool WaitUntilLeft(ScriptedRun& run, const std::string& port) {
    const auto left = [&] { return DeviceLeft(port, run.Device()); };
    while (StopSignal() == 0) {
        run.RunUntil([&] { return StopSignal() != 0 || left(); }, WAIT_SLICE_MS, MAP_POLL_MS);
        if (left()) {
            return true;
        }
    }
    return false;
}

} // namespace

bool DeviceLeft(const std::string& port, const std::optional<ConnectedDevice>& connected) {
    return !MapListsPort(port) && !(connected && connected->port == port);
}

int UpdateDeviceAfterDevice(ScriptedRun& run, bool json) {
    RepeatSummary summary;
    bool interrupted = false;
    while (StopSignal() == 0) {
        // Before the wait: a finished run's end would end every wait at once.
        run.ForgetRun();
        if (!run.WaitForDevice(std::nullopt)) {
            break;
        }
        if (run.history() != nullptr) {
            run.history()->Begin();
        }
        const std::string port = run.Device()->port;
        const Ending ending = run.RunOnConnected();
        run.Report(ending);
        const auto usb = fwlinux::UsbIdentityOf(port);
        summary.Add(port, usb ? usb->serial : std::nullopt, ending.status);
        if (ending.status > 128) {
            interrupted = true;
            break;
        }
        if (!WaitUntilLeft(run, port)) {
            break;
        }
    }
    summary.Print(json);
    if (interrupted) {
        return ExitStatusForSignal(StopSignal());
    }
    return summary.failed() == 0 ? EXIT_UPDATED : EXIT_DOWNLOAD_FAILED;
}

} // namespace fwcli
