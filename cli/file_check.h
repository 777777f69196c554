// Every update file given is loaded and checked as the updater will check it before
// DOWNLOAD is pressed: a bad later file must not be found after earlier kinds were sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli/command_line.h"

namespace fwcli {

struct FileRefusal {
    std::string box;    // what the updater's message box says
    std::string reason; // the file and why, for the line after it
};

std::optional<FileRefusal> RefusedFile(const Command& command);

// Why a firmware failed at the device's geometry: an image that does not fit the device's
// area; empty when it fits (or the geometry is unknown).
std::string FirmwareAreaProblem(const Command& command, std::uint64_t blockSize,
                                std::uint64_t blockCount);

} // namespace fwcli
