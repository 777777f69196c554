// The site's commands: --site-sync (push what waits, say how it went), --site-init (create
// or migrate the site's schema and roles) and --history --site (the site's runs).
#pragma once

#include "cli/args/command_line.h"

namespace fwcli {

// 0: nothing left waiting; 8: runs left waiting (the site unreachable or refusing them);
// 2: no site configured, or its connection string refused.
int RunSiteSync(const Command& command);
// 0: the schema is current; 1: it could not be made (the site unreachable, a login that
// may not create it); 2: no site configured, or its connection string refused.
int RunSiteInit(const Command& command);
// 0: the runs were shown; 1: the site's history cannot be read; 2: as above.
int ShowSiteHistory(const Command& command);

} // namespace fwcli
