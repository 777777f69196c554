// Who holds a serial port, as fuser finds it: for a port that cannot be opened because
// another program has it, so that the user is told which one.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fwlinux {

struct PortHolder {
    pid_t pid = 0;
    // Its command name (/proc/PID/comm), printable ASCII only: any other byte is '?'.
    // nullopt when /proc does not show it.
    std::optional<std::string> name;
};

// The processes holding the port at `devicePath`, this one left out: those with a lock on
// it (/proc/locks, which shows other users' processes too), else those with it among
// their open files (/proc/PID/fd, which shows only the processes this user may inspect),
// leaving out a pseudo-terminal's far end, the holder of its master. Empty when the system
// does not tell.
std::vector<PortHolder> PortHolders(const std::string& devicePath);

// "fwload (pid 4242)", several separated by ", "; a holder without a name is "pid 4242".
std::string DescribeHolders(const std::vector<PortHolder>& holders);

} // namespace fwlinux
