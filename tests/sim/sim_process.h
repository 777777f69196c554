// A real fwload-sim process, started as the updater's tests and the demo start it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace simtest {

class SimProcess {
public:
    // Starts the simulator and waits for its "READY <slave path>" line; fails the
    // test (ADD_FAILURE) when it does not come.
    explicit SimProcess(const std::vector<std::string>& args);
    // Stops a simulator that still runs, as a test's end unplugs the device.
    ~SimProcess();
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool ready() const { return !slavePath_.empty(); }
    const std::string& slavePath() const { return slavePath_; }

    void signal(int number) const;
    // The exit status once the process has ended within the limit; 128 + signal
    // for a process killed by a signal.
    std::optional<int> waitForExit(std::chrono::seconds limit);

private:
    pid_t pid_ = -1;
    int stdout_ = -1;
    std::optional<int> exitStatus_;
    std::string slavePath_;
};

struct RunResult {
    int exitStatus = -1;
    std::string output; // stdout and stderr together
};

// Runs the simulator to its end (for command-line checks).
RunResult runSim(const std::vector<std::string>& args);

} // namespace simtest
