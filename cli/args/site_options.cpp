/*
 * Reads the site's options one argument at a time, then checks them against the finished command.
 * TakeSiteOption answers No for an argument that is not its own and leaves i on the last argument
 * it used, so the caller still has to step past it. ChooseSiteMode must wait until all arguments
 * are read, because a conflicting option may come after --site.
 */
#include "cli/args/site_options.h"

#include "cli/args/command_line.h"

#include <string_view>

namespace fwcli {

OptionTaken TakeSiteOption(std::span<const char* const> args, std::size_t& i, SiteOptions& options,
                           std::string& error) {
    const std::string_view arg = args[i];
    if (arg == "--site-sync" || arg == "--site-init") {
        (arg == "--site-sync" ? options.sync : options.init) = true;
        return OptionTaken::Yes;
    }
    if (arg == "--site" || arg.starts_with("--site=")) {
        // A bare --site leaves conninfo empty, so only the flag can reveal a second one.
        if (options.given) {
            error = "--site given twice";
            return OptionTaken::Error;
        }
        options.given = true;
        if (arg.starts_with("--site=")) {
            // Only the first '=' belongs to the option: "--site=dbname=x" drops 7 characters and
            // keeps "dbname=x". An empty rest is an error, unlike a bare --site, which means the
            // configured site.
            options.conninfo = std::string(arg.substr(7));
            if (options.conninfo.empty()) {
                error = "--site= needs a connection string";
                return OptionTaken::Error;
            }
        } else if (i + 1 < args.size() && args[i + 1][0] != '-' && args[i + 1][0] != '\0') {
            // In "--site --json" this is not reached: i stays put and --json is left to be read as
            // an option.
            options.conninfo = args[++i];
        }
        return OptionTaken::Yes;
    }
    if (arg == "--serial" || arg.starts_with("--serial=")) {
        // Emptiness is test enough here, since an empty serial is refused below and so never stays
        // behind from a successful call.
        if (!options.serial.empty()) {
            error = "--serial given twice";
            return OptionTaken::Error;
        }
        if (arg.starts_with("--serial=")) {
            options.serial = std::string(arg.substr(9));
        } else if (i + 1 < args.size()) {
            // The value is required, so the next argument is taken whatever its first character.
            options.serial = args[++i];
        }
        // Catches "--serial=", an empty next argument and --serial as the last argument alike.
        if (options.serial.empty()) {
            error = "--serial needs a value";
            return OptionTaken::Error;
        }
        return OptionTaken::Yes;
    }
    return OptionTaken::No;
}

std::optional<std::string> ChooseSiteMode(Command& command, bool other, bool anyFile,
                                          bool waitGiven) {
    const SiteOptions& site = command.site;
    const ServiceOptions& s = command.service;
    if (site.sync && site.init) {
        return std::string("--site-sync and --site-init do not go together");
    }
    if (site.sync || site.init) {
        // Everything that would be ignored by these two modes is refused; site.given and s.json
        // are absent from the test because they are allowed.
        if (other || anyFile || waitGiven || !command.port.empty() ||
            !ServiceModeNames(s).empty() || s.noHistory || s.limitGiven || s.filesOnly ||
            !site.serial.empty() || !command.keyFiles.empty() || command.requireSigned) {
            return std::string(site.sync ? "--site-sync" : "--site-init") +
                   " goes with --site and --json only";
        }
        command.mode = site.sync ? Mode::SiteSync : Mode::SiteInit;
        return std::nullopt;
    }
    if (!site.serial.empty() && !s.history) {
        return std::string("--serial goes with --history");
    }
    if (site.given) {
        // A run not recorded is never pushed: the site only hears of recorded runs.
        if (s.noHistory) {
            return std::string("--site and --no-history do not go together");
        }
        // True for an update, repeated or not. With --site --check and a file it is false, and as
        // neither --history nor --doctor is given, the option is refused.
        const bool records = anyFile && !s.check && !other;
        if (!records && !s.history && !s.doctor) {
            return std::string("--site goes with an update, --repeat, --history, --doctor, "
                               "--site-sync or --site-init");
        }
    }
    return std::nullopt;
}

} // namespace fwcli
