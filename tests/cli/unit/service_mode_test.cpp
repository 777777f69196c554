// ChooseServiceMode: which mode the service options choose, given what else the command line
// holds, and what is said of options that do not go together.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>

#include "cli/args/command_line.h"

namespace {

using fwcli::Mode;

struct ServiceCase {
    // The service options given, by name: "history limit" is --history --limit N.
    const char* options;
    // What else the command line holds: any of "probe", "files", "wait" and "port".
    const char* rest;
    // The problem said; or else, with none, the mode chosen and the wait it leaves (7, the
    // --wait given or the default, unless the mode sets its own).
    const char* problem;
    Mode mode = Mode::Window;
    int waitSeconds = 7;
};

bool Holds(const std::string& words, const std::string& word) {
    std::istringstream in(words);
    for (std::string w; in >> w;) {
        if (w == word) {
            return true;
        }
    }
    return false;
}

fwcli::ServiceOptions Options(const std::string& names) {
    fwcli::ServiceOptions options;
    options.json = Holds(names, "json");
    options.noHistory = Holds(names, "no-history");
    options.history = Holds(names, "history");
    options.limitGiven = Holds(names, "limit");
    options.limit = options.limitGiven ? 3 : 0;
    options.list = Holds(names, "list");
    options.check = Holds(names, "check");
    options.repeat = Holds(names, "repeat");
    options.doctor = Holds(names, "doctor");
    return options;
}

const ServiceCase kServiceCases[] = {
    // Nothing chosen here: the caller goes on to an update, --probe or the window.
    {"", "", nullptr},
    {"", "files wait port", nullptr},
    {"json", "files", nullptr},
    {"json", "probe", nullptr},
    {"no-history", "files", nullptr},

    {"history", "", nullptr, Mode::History},
    {"history limit", "", nullptr, Mode::History},
    {"history json", "", nullptr, Mode::History},
    // --list waits per port: 5 seconds unless --wait says otherwise.
    {"list", "", nullptr, Mode::List, 5},
    {"list", "wait", nullptr, Mode::List, 7},
    {"check", "files", nullptr, Mode::Check},
    {"check json", "files wait port", nullptr, Mode::Check},
    {"repeat", "files", nullptr, Mode::Update},
    {"repeat no-history", "files port", nullptr, Mode::Update},

    {"history list", "", "--history and --list do not go together"},
    {"history check repeat", "files", "--history and --check and --repeat do not go together"},
    {"check", "probe files", "--probe and --check do not go together"},
    {"limit", "", "--limit goes with --history"},
    {"list limit", "", "--limit goes with --history"},
    {"no-history", "", "--no-history goes with an update or --repeat"},
    {"no-history", "probe", "--no-history goes with an update or --repeat"},
    {"history", "files", "--history takes no update files, --wait or --port"},
    {"history", "wait", "--history takes no update files, --wait or --port"},
    {"history", "port", "--history takes no update files, --wait or --port"},
    {"list", "files", "--list takes no update files or --port"},
    {"list", "port", "--list takes no update files or --port"},
    {"check", "", "--check needs --firmware, --voice, --database, --radar, --wifi or --set"},
    {"repeat", "wait", "--repeat needs --firmware, --voice, --database, --radar, --wifi or --set"},
    {"repeat", "files wait", "--repeat waits for devices until it is stopped: no --wait"},
    {"json", "", "--json needs update files, --probe, --check, --list, --history or --doctor"},
    {"json", "wait port",
     "--json needs update files, --probe, --check, --list, --history or --doctor"},
    {"doctor", "", nullptr, Mode::Doctor},
    {"doctor json", "port", nullptr, Mode::Doctor},
    {"doctor", "files", "--doctor goes with --port and --json only"},
    {"doctor", "wait", "--doctor goes with --port and --json only"},
    {"doctor check", "files", "--check and --doctor do not go together"},
    {"doctor limit", "", "--limit goes with --history"},
};

TEST(ChooseServiceMode, ChoosesTheModeOrSaysWhatDoesNotGoTogether) {
    for (const ServiceCase& c : kServiceCases) {
        SCOPED_TRACE(std::string("options [") + c.options + "], with [" + c.rest + "]");
        fwcli::Command command;
        command.service = Options(c.options);
        command.port = Holds(c.rest, "port") ? "/dev/ttyACM0" : "";
        command.waitSeconds = 7;
        const std::optional<std::string> problem = fwcli::ChooseServiceMode(
            command, Holds(c.rest, "probe"), Holds(c.rest, "files"), Holds(c.rest, "wait"));
        if (c.problem != nullptr) {
            EXPECT_EQ(problem.value_or("(none)"), c.problem);
            continue;
        }
        EXPECT_EQ(problem, std::nullopt);
        EXPECT_EQ(static_cast<int>(command.mode), static_cast<int>(c.mode));
        EXPECT_EQ(command.waitSeconds, c.waitSeconds);
    }
}

} // namespace
