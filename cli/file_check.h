// Every update file given is loaded and checked as the updater will check it before
// DOWNLOAD is pressed, once and before anything waits for a device: a bad later file must
// not be found after earlier kinds were sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_listener.h"

namespace fwcli {

// One check per file given, in the order the kinds are sent; a refused one says the
// updater's message box and why.
std::vector<FileCheck> CheckFiles(const Command& command);

// Why a firmware failed at the device's geometry: an image that does not fit the device's
// area; empty when it fits (or the geometry is unknown).
std::string FirmwareAreaProblem(const Command& command, std::uint64_t blockSize,
                                std::uint64_t blockCount);

} // namespace fwcli
