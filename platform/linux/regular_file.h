// Reading a file the system or the user names (a udev rule file, the port map) only when it
// is a regular file: a FIFO would hold the reader until some writer came, and opening a
// device does what the device does on open (a serial port raises its modem lines).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fwlinux {

struct RegularFileText {
    std::optional<std::string> bytes; // nullopt: not read
    std::string otherKind;            // not read for what it is: "a FIFO", "a folder", ...
    int error = 0;                    // not read for an error: its errno
};

// The file's bytes, read whole; a FIFO, a device, a folder or a socket is not opened.
RegularFileText ReadRegularFile(const std::filesystem::path& file);

// What the file is when it is there but not a regular file ("a FIFO", "a folder",
// "a character device", ...); empty for a regular file or one that cannot be looked at.
std::string OtherKindOf(const std::filesystem::path& file);

} // namespace fwlinux
