// Gathers the doctor's facts from the system as it is now.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "cli/doctor/doctor_facts.h"

namespace fwcli::doctor {

// Everything but the bus's answer, which takes its own time (AskModemManager). `asked`: the
// port --port names, empty for every USB CDC port of the serial-port map. The system's files
// are looked for under `root` (udev's rule folders, brltty's program, /proc for the programs
// running, sysfs for a port's driver); the port itself, the serial-port map and the history
// are the system's own.
Facts ReadFacts(const std::string& asked, const std::filesystem::path& root = "/");

BrlttyFacts ReadBrltty(const std::filesystem::path& root);

// The driver bound to a tty, as /sys/class/tty/NAME/device/driver names it; nullopt for a
// device that is not a tty of sysfs (a pseudo-terminal, for one).
std::optional<std::string> DriverOf(const std::string& devicePath,
                                    const std::filesystem::path& root);

} // namespace fwcli::doctor
