// Which site a bench records its runs in: site.conf (the system's, then the user's, the
// later file's keys replacing the earlier's) or the command line's --site.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fwsite {

struct SiteConfig {
    std::string conninfo; // a libpq connection string or URI, never holding a password
    std::string bench;    // this bench's name in the records
    std::string source;   // "--site", or the file the conninfo came from
};

struct SiteConfigLoad {
    std::optional<SiteConfig> config;  // none: no site is configured (or error says why not)
    std::vector<std::string> warnings; // a line ignored: "<file>:<line>: ..."
    std::optional<std::string> error;  // the configured site refused (a password in it)
};

// /etc/fwload/site.conf, then $XDG_CONFIG_HOME/fwload/site.conf (or ~/.config/fwload/...).
std::vector<std::string> SiteConfigFiles();

// The site from the given files in order, a command-line conninfo replacing theirs.
SiteConfigLoad LoadSiteConfig(const std::optional<std::string>& commandLineConninfo,
                              const std::vector<std::string>& files);
// The same from SiteConfigFiles().
SiteConfigLoad LoadSiteConfig(const std::optional<std::string>& commandLineConninfo);

// Why a connection string is refused (it holds a password, libpq cannot parse it), or none.
std::optional<std::string> CheckConninfo(const std::string& conninfo);

// The bench's name when site.conf names none: the host name.
std::string DefaultBenchName();

} // namespace fwsite
