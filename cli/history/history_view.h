// fwload --history: the recorded runs, newest first, as text or as JSON Lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/args/command_line.h"
#include "cli/history/history.h"

namespace fwcli {

// One file of a run as --history's JSON gives it, the same for this bench's runs and the
// site's.
std::string HistoryFileJson(std::string_view kind, const std::string& path,
                            const std::optional<std::uint64_t>& size,
                            const std::optional<std::string>& sha256, std::uint64_t bytesSent,
                            const std::optional<HistorySet>& set);

// The exit status: 0, or 1 when the history cannot be read.
int ShowHistory(const Command& command);

} // namespace fwcli
