/*
 * Carries out three shell commands against the site's database: pushing the local outbox, making
 * or migrating the schema with its roles, and listing the runs kept there. Each command first gets
 * its site through SiteOrSay, handing it a callback, so that a refusal is reported in that
 * command's own form. The schema and history commands then open a connection and pass one wait,
 * made from SITE_TIMEOUT, to the connecting and to the queries after it, which therefore share a
 * single deadline. The push leaves connecting to SyncOutbox and only reports its result.
 */
#include "cli/site/site_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "cli/exit_status.h"
#include "cli/history/history.h"
#include "cli/report/json_events.h"
#include "cli/report/say.h"
#include "cli/report/terminal_text.h"
#include "cli/site/outbox_sync.h"
#include "cli/site/site_choice.h"
#include "cli/site/site_history_view.h"
#include "cli/site/site_report.h"
#include "site/site_connection.h"
#include "site/site_read.h"
#include "site/site_schema.h"

namespace fwcli {
namespace {

// Long enough for a backlog of thousands of runs on a slow link; a site that does not answer
// within it leaves them waiting for the next try.
constexpr std::chrono::seconds SITE_TIMEOUT{60};

// RunSiteSync tells this refusal from the others by comparing its text, so SiteOrSay has to pass
// it on unaltered, with nothing put before or after it.
const char* const NO_SITE = "no site is configured: give --site CONNINFO or write site.conf";

// The site to talk to, its warnings said; none when there is no site or it is refused, once
// `refused` has said why (its return is the exit status then).
std::optional<fwsite::SiteConfig>
SiteOrSay(const Command& command, const std::function<void(const std::string&)>& refused) {
    SiteChoice choice = ChooseSite(command);
    // Warnings come before both refusals, so they are said even when no site comes out of the
    // choice.
    for (const std::string& warning : choice.warnings) {
        Say(warning);
    }
    // An error is looked at before a missing config: a choice that was refused gives its own
    // reason, and NO_SITE is left for the case where nothing was given at all.
    if (choice.error) {
        refused(*choice.error);
        return std::nullopt;
    }
    if (!choice.config) {
        refused(NO_SITE);
        return std::nullopt;
    }
    return std::move(choice.config);
}

// With --json the event is printed besides the plain message, not instead of it. The port is a raw
// null, since the error belongs to no port and Text would write it as a quoted string.
void SayError(const Command& command, const std::string& message) {
    if (command.service.json) {
        PrintJsonLine(
            JsonObject().Text("event", "error").Raw("port", "null").Text("message", message));
    }
    Say(message);
}

using Roles = std::set<std::string>;

// Which of the site's group roles exist; none when the server does not say.
std::optional<Roles> GroupRoles(fwsite::SiteConnection& connection, const fwsite::SiteWait& wait) {
    // pg_roles lists the roles of the whole database server, not of one database, so a role made
    // earlier for another database on the same server is found here too.
    const auto rows = connection.Exec(
        "SELECT rolname FROM pg_roles WHERE rolname IN ('fwload_bench', 'fwload_reader')", {},
        wait);
    // A failed query gives nullopt rather than an empty set. An empty set would mean that neither
    // role exists, and RunSiteInit would then report roles as new that may have been there before.
    if (!std::holds_alternative<fwsite::SiteConnection::Rows>(rows)) {
        return std::nullopt;
    }
    Roles roles;
    for (const auto& row : std::get<fwsite::SiteConnection::Rows>(rows).rows) {
        if (!row.empty() && row[0]) {
            roles.insert(*row[0]);
        }
    }
    return roles;
}

// Falls back to "?" for a version the table does not hold, so the callers can hand the result to
// printf and to the JSON writer without a null check.
const char* MigrationName(int version) {
    for (const fwsite::SiteMigration& migration : fwsite::SiteMigrations()) {
        if (migration.version == version) {
            return migration.name;
        }
    }
    return "?";
}

// The server's refusal of a login that may not make the schema or its roles, with what to
// do about it.
std::string InitProblem(const std::string& error) {
    // The search runs on the server's raw text, and the phrases are English. When a server words
    // its refusal otherwise, only the advice is left out: the problem itself is still told.
    const bool notAllowed = error.find("permission denied") != std::string::npos ||
                            error.find("must be owner") != std::string::npos ||
                            error.find("must be superuser") != std::string::npos;
    std::string problem = "cannot make the site's schema: " + SiteProblem(error);
    if (notAllowed) {
        problem += ": run --site-init as the database's owner or a role that may create roles";
    }
    return problem;
}

} // namespace

int RunSiteSync(const Command& command) {
    const bool json = command.service.json;
    // A refusal under --json is a site event here, not the error event of the other two commands,
    // so whoever reads this command gets the same kind of event whether or not a push was tried.
    const auto site = SiteOrSay(command, [&](const std::string& why) {
        if (json) {
            SyncReport report;
            // A connection string that was refused still counts as configured; only the NO_SITE
            // text gives false.
            report.configured = why != NO_SITE;
            report.error = why;
            PrintJsonLine(SiteReportJson(report));
        }
        Say(why);
    });
    if (!site) {
        return EXIT_BAD_ARGUMENTS;
    }
    const SyncReport report = SyncOutbox(*site, DefaultHistoryPath(), /*obeyBackoff=*/false,
                                         fwsite::WaitFor(SITE_TIMEOUT));
    if (json) {
        PrintJsonLine(SiteReportJson(report));
    } else {
        // The whole line is escaped at once, as it may carry text that came from the server.
        std::printf("%s\n", TerminalText(SiteReportLine(report, std::time(nullptr))).c_str());
        std::fflush(stdout);
    }
    // The status rests only on what still waits. With 3 runs pushed and 1 waiting it is
    // EXIT_SITE_UNREACHABLE, even when the site was reached and refused that run; with none
    // waiting it is EXIT_UPDATED, whatever error the report holds.
    return report.waiting == 0 ? EXIT_UPDATED : EXIT_SITE_UNREACHABLE;
}

int RunSiteInit(const Command& command) {
    const auto site = SiteOrSay(command, [&](const std::string& why) { SayError(command, why); });
    if (!site) {
        return EXIT_BAD_ARGUMENTS;
    }
    const fwsite::SiteWait wait = fwsite::WaitFor(SITE_TIMEOUT);
    fwsite::SiteConnection connection(site->conninfo);
    if (const auto error = connection.Connect(wait)) {
        SayError(command, "cannot reach the site: " + SiteProblem(*error));
        return EXIT_DOWNLOAD_FAILED;
    }
    // Has to be read before InitSite, which may make the roles: the difference between this set
    // and the one read afterwards is what this call reports as made.
    const std::optional<Roles> before = GroupRoles(connection, wait);
    const auto applied = fwsite::InitSite(connection, wait);
    if (const auto* error = std::get_if<std::string>(&applied)) {
        SayError(command, InitProblem(*error));
        return EXIT_DOWNLOAD_FAILED;
    }
    const std::vector<int>& versions = std::get<std::vector<int>>(applied);
    const std::optional<Roles> after = GroupRoles(connection, wait);
    std::vector<std::string> made;
    // Both readings are needed, since without the first one each existing role would look new.
    // Example: before {fwload_reader}, after {fwload_bench, fwload_reader}, made is
    // {fwload_bench}. set_difference needs sorted ranges, which std::set gives.
    if (before && after) {
        std::set_difference(after->begin(), after->end(), before->begin(), before->end(),
                            std::back_inserter(made));
    }
    if (command.service.json) {
        std::string list = "[";
        for (const int version : versions) {
            // The list starts as "[", so a size of 1 means that no element has been added yet and
            // no comma is due. The closing bracket is added when the event is put together.
            list += (list.size() > 1 ? "," : "") + JsonObject()
                                                       .Number("version", std::int64_t{version})
                                                       .Text("name", MigrationName(version))
                                                       .Str();
        }
        std::string roles = "[";
        for (const std::string& role : made) {
            roles += (roles.size() > 1 ? "," : "") + JsonString(role);
        }
        PrintJsonLine(JsonObject()
                          .Text("event", "site-init")
                          .Raw("port", "null")
                          .Number("version", std::int64_t{fwsite::SITE_SCHEMA_VERSION})
                          .Raw("applied", list + "]")
                          .Raw("roles_made", roles + "]"));
        return EXIT_UPDATED;
    }
    for (const int version : versions) {
        std::printf("applied migration %d (%s)\n", version, MigrationName(version));
    }
    // Both formats take exactly one int, so either can be chosen for the same argument; a change
    // to one must keep that. No applied versions means that the schema was current already.
    std::printf(versions.empty() ? "the site's schema is up to date (version %d)\n"
                                 : "the site's schema is now at version %d\n",
                fwsite::SITE_SCHEMA_VERSION);
    for (const std::string& role : made) {
        std::printf("made the role %s (%s)\n", role.c_str(),
                    role == "fwload_bench" ? "may read runs and add them, never change them"
                                           : "may read runs");
    }
    // Said only when this call made the role, so running the command again does not repeat the
    // advice.
    if (std::find(made.begin(), made.end(), "fwload_bench") != made.end()) {
        // The password given by psql's \password goes hashed: in no statement of a log.
        std::printf("give each bench a login of its own in fwload_bench, e.g. in psql: CREATE "
                    "ROLE bench3 LOGIN IN ROLE fwload_bench; \\password bench3\n");
    }
    std::fflush(stdout);
    return EXIT_UPDATED;
}

int ShowSiteHistory(const Command& command) {
    const auto site = SiteOrSay(command, [&](const std::string& why) { SayError(command, why); });
    if (!site) {
        return EXIT_BAD_ARGUMENTS;
    }
    const fwsite::SiteWait wait = fwsite::WaitFor(SITE_TIMEOUT);
    fwsite::SiteConnection connection(site->conninfo);
    std::optional<std::string> error = connection.Connect(wait);
    // Starts out as the string alternative, the one for failure. The std::get of the list further
    // down is reached only after a successful read, because a failed connection or a failed read
    // sets `error` and returns first.
    std::variant<std::vector<fwsite::SiteRun>, std::string> runs = std::string();
    if (!error) {
        // An empty serial means that none was asked for, and goes on as nullopt; passed as "", it
        // would be a serial to look for.
        const std::optional<std::string> serial =
            command.site.serial.empty() ? std::nullopt
                                        : std::optional<std::string>(command.site.serial);
        runs = fwsite::ReadSiteRuns(connection, serial, command.service.limit, wait);
        if (const auto* failed = std::get_if<std::string>(&runs)) {
            error = *failed;
        }
    }
    if (error) {
        SayError(command, "cannot read the site's history: " + SiteProblem(*error));
        return EXIT_DOWNLOAD_FAILED;
    }
    const auto& list = std::get<std::vector<fwsite::SiteRun>>(runs);
    for (const fwsite::SiteRun& run : list) {
        if (command.service.json) {
            PrintJsonLine(SiteRunJson(run));
        } else {
            std::fputs(SiteRunText(run).c_str(), stdout);
        }
    }
    // With --json an empty history prints no line at all; the sentence is for people only, and the
    // exit status is the same either way.
    if (list.empty() && !command.service.json) {
        if (command.site.serial.empty()) {
            std::printf("No updates recorded at the site.\n");
        } else {
            std::printf("No updates of serial %s recorded at the site.\n",
                        TerminalText(command.site.serial).c_str());
        }
    }
    std::fflush(stdout);
    return EXIT_UPDATED;
}

} // namespace fwcli
