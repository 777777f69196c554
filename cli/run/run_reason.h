// Why a run ended as it did, in words for a person and for the history, from what the
// updater told of it: no box text is read for a reason.
#pragma once

#include <string>

#include "app/updater_listener.h"

namespace fwcli {

// Why a file's transfer failed; `path`: the file as it was given. Empty for an end that is
// no failure.
std::string FailureWhy(const FileEnd& end, const std::string& path);

// The reason a run ended, for its result and the history: empty after a success; else the
// box that ended it (`endingBox`, its first line) and, in brackets, why.
std::string RunReason(const RunEnd& end, const std::string& endingBox, const std::string& path);

} // namespace fwcli
