// What the doctor's site item looks at: the site --site or site.conf names, its server asked
// within a short deadline, and the runs of this bench's history that wait for it.
#pragma once

#include <chrono>
#include <filesystem>

#include "cli/args/command_line.h"
#include "cli/doctor/doctor_facts.h"

namespace fwcli::doctor {

// A site that does not answer costs the deadline, never more.
inline constexpr std::chrono::milliseconds SITE_DEADLINE{5000};

// Asks nothing of the server when no site is configured or its connection string is
// refused; else connects once, and asks its schema's version and this login's rights.
SiteFacts ReadSiteFacts(const Command& command, std::chrono::milliseconds deadline = SITE_DEADLINE);

// The runs of the history that wait for a configured site, and since when its pushes fail;
// left unknown when the history cannot be read, which the history item tells.
void ReadSiteOutbox(const std::filesystem::path& history, SiteFacts& site);

} // namespace fwcli::doctor
