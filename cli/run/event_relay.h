// The updater's events, told on to the shell's listeners (display, JSON events, history),
// and what a run decides by: the device connected and the kinds it takes, whether a press
// of DOWNLOAD started a run, how the run ended and why. Runs on the shell's interface
// thread; needs no device, so it can be tested on its own.
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/events/updater_events.h"
#include "cli/run/status_lines.h"

namespace fwcli {

class EventRelay {
public:
    // `files`: the path given for each kind, empty for a kind not asked for.
    EventRelay(RunListener& listener, const std::array<std::string, KIND_COUNT>& files);

    void Apply(const UpdaterEvent& event);
    // The files checked anew for the next device, named as that check named them.
    void SetFiles(const std::array<std::string, KIND_COUNT>& files) { files_ = files; }

    // The device identified, until its link is torn down.
    const std::optional<ConnectedDevice>& device() const { return device_; }
    bool runStarted() const { return runStarted_; }
    const std::optional<RunEnd>& runEnd() const { return runEnd_; }
    // The device has accepted the last packet of the last kind asked for: what is left of
    // the run are its closing pauses, and nothing more is written.
    bool lastPacketAccepted() const { return lastPacketAccepted_; }
    // Why the run ended as it did, for its result: empty after a success.
    std::string Reason() const;

    // The next device's run: nothing of the last one counts. The device stays as told.
    void ForgetRun();

private:
    void Note(const ConnectedDevice& device);
    void Note(DeviceGone why);
    void Note(const RunStarted&);
    void Note(const StatusText& status);
    void Note(const MessageShown& message);
    void Note(const FileLoaded& loaded);
    void Note(const Progress& progress);
    void Note(const FileEnd& end);
    void Note(const RunEnd& end);
    int LastKind() const;

    using Clock = std::chrono::steady_clock;

    RunListener& listener_;
    std::array<std::string, KIND_COUNT> files_;
    std::optional<ConnectedDevice> device_;
    bool runStarted_ = false;
    std::optional<RunEnd> runEnd_;
    bool lastPacketAccepted_ = false;
    StatusLines statusLines_;
    std::string endingBox_; // the first line of the run's last message box
    int lastPercent_ = -1;
    Clock::time_point fileStart_{};
};

} // namespace fwcli
