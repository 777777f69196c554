/*
 * Recognises the service options one argument at a time and names those that choose a mode.
 * TakeServiceOption fills ServiceOptions while the parser walks the arguments; whether the options
 * fit together is not judged here. ServiceModeNames serves the later checks, both as message text
 * and, when empty, as the sign that no such mode was asked for.
 */
#include "cli/args/service_options.h"

#include <charconv>
#include <string_view>

namespace fwcli {
namespace {

// A limit nobody reads through, still far from any overflow.
constexpr int MAX_LIMIT = 1000000;

} // namespace

// On Yes, i rests on the last argument used, so the caller's own increment steps past it. On No
// nothing has been changed, and on Error the message is in error.
OptionTaken TakeServiceOption(std::span<const char* const> args, std::size_t& i,
                              ServiceOptions& options, std::string& error) {
    std::string_view arg = args[i];
    for (const auto& [name, flag] :
         {std::pair{"--json", &options.json}, std::pair{"--no-history", &options.noHistory},
          std::pair{"--history", &options.history}, std::pair{"--list", &options.list},
          std::pair{"--check", &options.check}, std::pair{"--repeat", &options.repeat},
          std::pair{"--doctor", &options.doctor}, std::pair{"--files-only", &options.filesOnly}}) {
        if (arg == name) {
            *flag = true;
            return OptionTaken::Yes;
        }
    }
    std::string_view value;
    if (arg.starts_with("--limit=")) {
        // 8 is the length of "--limit=". An empty rest is not caught here but fails as a number
        // below.
        value = arg.substr(8);
    } else if (arg == "--limit") {
        if (i + 1 == args.size()) {
            error = "--limit needs a value";
            return OptionTaken::Error;
        }
        value = args[++i];
    } else {
        return OptionTaken::No;
    }
    int limit = -1;
    const auto [end, failed] = std::from_chars(value.data(), value.data() + value.size(), limit);
    // Zero is refused because a limit of 0 stands for every record.
    if (failed != std::errc{} || end != value.data() + value.size() || limit < 1 ||
        limit > MAX_LIMIT) {
        error = "--limit needs a whole number from 1 to " + std::to_string(MAX_LIMIT) + ", not '" +
                std::string(value) + "'";
        return OptionTaken::Error;
    }
    options.limit = limit;
    options.limitGiven = true;
    return OptionTaken::Yes;
}

std::string ServiceModeNames(const ServiceOptions& options) {
    std::string names;
    for (const auto& [name, given] :
         {std::pair{"--history", options.history}, std::pair{"--list", options.list},
          std::pair{"--check", options.check}, std::pair{"--repeat", options.repeat},
          std::pair{"--doctor", options.doctor}}) {
        // Names come in the table's order, not as typed: "--doctor --list" gives "--list and
        // --doctor".
        if (given) {
            names += names.empty() ? name : std::string(" and ") + name;
        }
    }
    return names;
}

} // namespace fwcli
