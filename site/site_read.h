// Reading the site's runs back, newest first.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "site/site_connection.h"
#include "site/site_run.h"

namespace fwsite {

// The runs of one serial (none: every serial), at most `limit` of them (0: all).
std::variant<std::vector<SiteRun>, std::string>
ReadSiteRuns(SiteConnection& connection, const std::optional<std::string>& serial, int limit,
             const SiteWait& wait);

} // namespace fwsite
