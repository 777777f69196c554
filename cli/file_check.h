// Every update file given is loaded and checked as the updater will check it before
// DOWNLOAD is pressed, before anything waits for a device, and with --repeat again for each
// device: a bad later file must not be found after earlier kinds were sent.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli/command_line.h"
#include "cli/run_listener.h"

namespace fwcli {

// Tells whether a path still names the file it named: the same file, of the same size,
// neither written nor changed since. A program can set a file's times of modification
// back, never its time of change.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

// nullopt when the path names no regular file.
std::optional<FileIdentity> IdentityOf(const std::string& path);

// One file given, as its check found it.
struct CheckedFile {
    FileCheck check;
    // What the file was at its check; nullopt when it is no regular file.
    std::optional<FileIdentity> identity;
    // Of a file that passed, when asked for: of the very bytes the check saw.
    std::optional<std::string> sha256;
};

// One check per file given, in the order the kinds are sent; a refused one says the
// updater's message box and why. Only a regular file is opened, and only one that passed
// is read whole, for its digest (`digest`).
std::vector<CheckedFile> CheckFiles(const Command& command, bool digest);

// What a --check that passed has established, in the order it is checked, and what it
// cannot know without a transfer: the device tells its area's size only when one starts.
// As names for scripts, and as a sentence for a person.
std::vector<std::string> CheckedNames();
std::vector<std::string> NotCheckedNames(bool firmwareGiven);
std::string CheckedSentence();
std::string NotCheckedSentence(bool firmwareGiven); // empty when nothing is left unchecked

// Why a firmware failed at the device's geometry: an image that does not fit the device's
// area; empty when it fits (or the geometry is unknown).
std::string FirmwareAreaProblem(const Command& command, std::uint64_t blockSize,
                                std::uint64_t blockCount);

} // namespace fwcli
