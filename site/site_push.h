// Pushing a bench's runs to the site.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "site/site_connection.h"
#include "site/site_run.h"

namespace fwsite {

// All the runs in one transaction, or none of them: the error says why. A run the site
// already holds (same uuid) is left as it is, its files too, so pushing again is harmless.
std::optional<std::string> PushRuns(SiteConnection& connection, std::span<const SiteRun> runs,
                                    const SiteWait& wait);

} // namespace fwsite
