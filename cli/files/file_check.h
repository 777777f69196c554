// Every update file given is loaded and checked as the updater will check it before
// DOWNLOAD is pressed, before anything waits for a device, and with --repeat again for each
// device: a bad later file must not be found after earlier kinds were sent.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/files/open_file.h"

namespace fwcli {

// One file given, as its check found it.
struct CheckedFile {
    FileCheck check;
    // The file the check opened, held open for the run: the updater is handed this very
    // file, whatever its name names meanwhile. Null when it is no regular file.
    std::shared_ptr<const OpenFile> file;
    // What the file was at its check; nullopt when it is no regular file.
    std::optional<FileIdentity> identity;
    // Of a file that passed, when asked for: of the very bytes the check saw.
    std::optional<std::string> sha256;
};

// One check per file given, in the order the kinds are sent; a refused one says the
// updater's message box and why. Only a regular file is opened, and only one that passed
// is read whole, for its digest (`digest`). The updater's loader checks it through the same
// open file.
std::vector<CheckedFile> CheckFiles(const Command& command, bool digest);

// What vouches for the files besides the updater's checks: nothing, the set given (--set),
// or, with signed sets required, a trusted set in each file's folder.
enum class TrustCheck { None, Set, Policy };

// What a --check that passed has established, in the order it is checked, and what it
// cannot know without a transfer: the device tells its area's size only when one starts.
// As names for scripts, and as a sentence for a person. `modelAsked`: false for
// --files-only, which waits for no device.
std::vector<std::string> CheckedNames(bool modelAsked, TrustCheck trust = TrustCheck::None);
std::vector<std::string> NotCheckedNames(bool firmwareGiven, bool modelAsked,
                                         TrustCheck trust = TrustCheck::None);
std::string CheckedSentence(bool modelAsked, TrustCheck trust = TrustCheck::None);
// Empty when nothing is left unchecked.
std::string NotCheckedSentence(bool firmwareGiven, bool modelAsked,
                               TrustCheck trust = TrustCheck::None);

} // namespace fwcli
