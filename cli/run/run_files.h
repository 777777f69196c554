// The files of a run, checked before anything is sent: before anything waits for a device,
// and with --repeat again for each device, as they are when it comes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "cli/history/history_recorder.h"

namespace fwcli {

struct RunFiles {
    // Each file given, as its check found it, held open for the run: what is sent is what
    // was checked.
    std::vector<CheckedFile> checked;
    // The first refusal, as the run's reason; none when every file passed.
    std::optional<std::string> refusal;
};

// Checks each file given; the history, when one is kept, describes them as checked (a file
// is read for its digest only when it passed); then each check is told to `listener`.
RunFiles CheckRunFiles(const Command& command, HistoryRecorder* history, RunListener& listener);

} // namespace fwcli
