// A run of the site's history as --history --site shows it: text for a terminal, or a
// history event of --json (the local history's fields, and the site's own).
#pragma once

#include <string>

#include "cli/report/json_writer.h"
#include "site/site_run.h"

namespace fwcli {

// The run's lines, each text escaped for a terminal: a model's or a reason's control
// characters can neither act on the terminal nor split the record.
std::string SiteRunText(const fwsite::SiteRun& run);

// {"event":"history","port":...,"uuid":...,"bench":...,"operator":...,"started":...,
//  "ended":...,"model":...,"serial":...,"files":[...],"outcome":...,"status":...,
//  "reason":...,"sent_by":...}; reason only when there is one, as in the local history.
JsonObject SiteRunJson(const fwsite::SiteRun& run);

} // namespace fwcli
