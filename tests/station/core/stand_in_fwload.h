// A stand-in for fwload, as the station starts it: on the ports named, a shell line of the
// test's own instead of fwload (a child that spews, hangs or ignores SIGTERM); on the others
// the real fwload with the same arguments. Each child first writes its process id to its
// port's pid file.
#pragma once

#include <filesystem>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace stationtest {

struct StandInPort {
    std::string port;      // the device's path, as the station passes it to --port
    std::string shellLine; // run by /bin/sh in place of fwload
};

// Writes the program into the folder; its path.
std::filesystem::path WriteStandInFwload(const std::filesystem::path& folder,
                                         const std::vector<StandInPort>& ports);
std::filesystem::path PidFileOf(const std::filesystem::path& folder, const std::string& port);
// The process id the child on that port wrote; -1 while it has written none.
pid_t PidOf(const std::filesystem::path& folder, const std::string& port);

} // namespace stationtest
