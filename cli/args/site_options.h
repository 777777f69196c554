// The options of the site's history: the centre's PostgreSQL database every bench's runs
// are pushed to.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/args/service_options.h"

namespace fwcli {

struct SiteOptions {
    bool given = false;   // --site, with or without a connection string
    std::string conninfo; // --site CONNINFO; empty: the configured site
    bool sync = false;    // --site-sync: push what waits, say how it went
    bool init = false;    // --site-init: create or migrate the site's schema and roles
    std::string serial;   // --serial S, with --history: that device's runs only
};

// Takes args[i] (and its value, advancing i) when it is one of these options. --site takes
// the next argument as its connection string unless there is none or it is an option: a
// connection string never starts with '-'.
OptionTaken TakeSiteOption(std::span<const char* const> args, std::size_t& i, SiteOptions& options,
                           std::string& error);

struct Command;
// Sets the command's mode when --site-sync or --site-init chose it; the problem when the
// site's options do not go with the others. `other`: --probe or --udev-rule was given;
// `anyFile`: a kind's file or a set.
std::optional<std::string> ChooseSiteMode(Command& command, bool other, bool anyFile,
                                          bool waitGiven);

} // namespace fwcli
