// The files of a run, checked before anything is sent: before anything waits for a device,
// and with --repeat again for each device, as they are when it comes. With a set (--set),
// or with signed sets required, what vouches for them is checked with them, and once a
// device has told its model, whether that is for it too.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "cli/events/run_listener.h"
#include "cli/files/file_check.h"
#include "cli/history/history_recorder.h"
#include "cli/sets/folder_approval.h"
#include "cli/sets/run_trust.h"
#include "trust/signed_set.h"

namespace fwcli {

struct RunFiles {
    // Each file given, as its check found it, held open for the run: what is sent is what
    // was checked.
    std::vector<CheckedFile> checked;
    // Each kind's file as given, or as the set names it; empty for a kind not asked for.
    std::array<std::string, KIND_COUNT> paths;
    // The first refusal, as the run's reason; none when every file passed.
    std::optional<std::string> refusal;
    // The refusal's exit status: a file refused, or a set refused (or a file no trusted set
    // approves).
    int status = 0;
    // The set the files are from (--set), its signature verified.
    std::optional<fwtrust::SignedSet> set;
    // With signed sets required and no --set: the trusted sets beside the files.
    std::optional<FolderApproval> approval;
};

// Checks each file given, or the set and each of its files; the history, when one is kept,
// describes them as checked (a file is read for its digest only when it passed); then each
// check is told to `listener`, and a set's refusal as an error.
RunFiles CheckRunFiles(const Command& command, const RunTrust& trust, HistoryRecorder* history,
                       RunListener& listener);

// Once the device has told its model (`model`: as its banner names it, none when never
// told), before anything is ticked: whether the set is for it, or with signed sets required
// whether each file's set is. The refusal, told as an error; none when the files may go.
std::optional<std::string> CheckFilesForModel(const RunFiles& files,
                                              const std::optional<std::string>& model,
                                              RunListener& listener);

} // namespace fwcli
