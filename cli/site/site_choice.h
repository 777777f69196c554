// Which site this run records in: --site's connection string over site.conf's, checked
// before anything talks to it; and libpq's PGPASSWORD, which fwload never passes on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"
#include "site/site_config.h"

namespace fwcli {

// Said once, when a site is in use and PGPASSWORD was set when fwload started.
inline constexpr const char* PGPASSWORD_IGNORED =
    "PGPASSWORD is ignored: give the site's password in ~/.pgpass, PGPASSFILE or a "
    "service file";

struct SiteChoice {
    std::optional<fwsite::SiteConfig> config; // none: no site configured (not an error)
    std::vector<std::string> warnings;        // said once each on standard error
    std::optional<std::string> error;         // e.g. a password in the connection string
};

// The site --site names (a connection string given with it), else the configured one;
// none, without an error, when neither names one. A connection string libpq cannot parse,
// or one holding a password, is an error and no site. The first choice that finds a site
// after PGPASSWORD was forgotten warns of it.
SiteChoice ChooseSite(const Command& command);

// Removes PGPASSWORD from fwload's own environment, so that neither a child nor a
// connection of its own gets it; whether there was one. For the start of main, before any
// thread: the environment is not the threads' to share while it changes.
bool ForgetPasswordFromEnvironment();

} // namespace fwcli
