// The doctor's item about the site's history: which site, whether it answers, its schema and
// what this bench's login may do there. A site away never stops an update (its runs wait
// here), so only a connection string that must not be used fails.
#include <algorithm>
#include <cctype>

#include "cli/doctor/doctor_checks.h"
#include "cli/site/site_choice.h"

namespace fwcli::doctor {
namespace {

using fwsite::SITE_SCHEMA_VERSION;

// The item's worst verdict so far, its finding's parts and its fix's lines.
class SiteItem {
public:
    // Adds to the finding and leaves the verdict as it is.
    void Add(const std::string& part) { parts_.push_back(part); }
    void Warn(const std::string& part, const std::string& fix) {
        Add(part);
        Raise(Verdict::Warning, fix);
    }
    // Only ever worsens the verdict, which counts on Verdict's values rising from Ok to Fail. An
    // empty fix changes the verdict alone, and a fix already held is not repeated.
    void Raise(Verdict verdict, const std::string& fix) {
        verdict_ = std::max(verdict_, verdict);
        if (!fix.empty() && std::find(fixes_.begin(), fixes_.end(), fix) == fixes_.end()) {
            fixes_.push_back(fix);
        }
    }

    // `head`, then the parts: after `first`, each after a semicolon.
    CheckResult Result(const std::string& head, const char* first = ": ") const {
        // A head "H" with parts a and b reads "H: a; b"; with no parts the head stands alone and
        // `first` goes unused.
        CheckResult result{"site", std::nullopt, verdict_, head, "", {}};
        for (std::size_t i = 0; i < parts_.size(); ++i) {
            result.finding += (i == 0 ? first : "; ") + parts_[i];
        }
        for (const std::string& fix : fixes_) {
            result.fix += (result.fix.empty() ? "" : "\n") + fix;
        }
        return result;
    }

private:
    Verdict verdict_ = Verdict::Ok;
    std::vector<std::string> parts_;
    std::vector<std::string> fixes_;
};

// A role's name as SQL takes it: bare when PostgreSQL would not fold or refuse it.
std::string SqlIdentifier(const std::string& name) {
    // The first character must be a small letter or an underscore, the rest may also be digits:
    // bench7 stays bare, while Bench7, 7bench and an empty name are quoted.
    const bool bare = !name.empty() &&
                      (std::islower(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
                      std::all_of(name.begin(), name.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
                      });
    if (bare) {
        return name;
    }
    std::string quoted = "\"";
    for (const char c : name) {
        // A quote inside is doubled, as SQL asks: a"b becomes "a""b".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return quoted + "\"";
}

// A value as a libpq connection string takes it: bare, or in single quotes.
std::string ConninfoValue(const std::string& value) {
    // An empty value needs the quotes to be seen as a value at all. Inside them a quote or a
    // backslash takes a backslash, unlike in the shell or SQL: it's becomes 'it\'s'.
    if (!value.empty() && value.find_first_of(" \t\n'\\") == std::string::npos) {
        return value;
    }
    std::string quoted = "'";
    for (const char c : value) {
        quoted += c == '\'' || c == '\\' ? std::string("\\") + c : std::string(1, c);
    }
    return quoted + "'";
}

std::string Runs(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " run" : " runs");
}

// Goes by the words of the message, in any case, to choose between the password advice and the
// other: "Password authentication failed" matches, "Connection refused" does not.
bool AboutThePassword(const std::string& why) {
    std::string lower(why);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("password") != std::string::npos ||
           lower.find("authentication") != std::string::npos;
}

const char* const PASSWORD_FIX =
    "Give this login's password in ~/.pgpass (mode 0600), in the file PGPASSFILE names, or in a "
    "service of pg_service.conf; never in the connection string.";
const char* const SERVER_FIX =
    "See that the server is running and that this bench reaches it over the network (the "
    "connection string's host and port), and that its pg_hba.conf admits this login.";
const char* const RUNS_WAIT = "The runs wait here and go at the next push after a run; "
                              "fwload --site-sync pushes them now.";
const char* const INIT_FIX = "Run fwload --site-init as the centre's administrator (a role that "
                             "may create tables and roles), with --site naming the site.";

// Adds what the login may do. Unset rights add nothing, and a text in their place is the reason
// they are unknown, which warns without a fix. No case here goes beyond a warning.
void CheckRights(const SiteFacts& site, SiteItem& item) {
    if (!site.rights) {
        return;
    }
    if (const auto* why = std::get_if<std::string>(&*site.rights)) {
        item.Warn("what this login may do cannot be told (" + *why + ")", "");
        return;
    }
    const fwsite::SiteRights& rights = std::get<fwsite::SiteRights>(*site.rights);
    const std::string grant =
        "As the centre's administrator: GRANT fwload_bench TO " + SqlIdentifier(site.login) + ";";
    if (!rights.read && !rights.insert) {
        item.Warn("this login may neither read nor insert runs", grant);
    } else if (!rights.insert) {
        item.Warn("this login may not insert runs, so none reach the site", grant);
    } else if (!rights.read) {
        item.Warn("this login may not read runs", grant);
    } else {
        item.Add("may read and insert runs");
    }
    // Tested apart from reading and inserting, so a login with every right gets both "may read and
    // insert runs" and this warning.
    if (rights.update || rights.remove) {
        // The same name is quoted for two readers: Bench 7 becomes "Bench 7" in the SQL and 'Bench
        // 7' in the conninfo. With no bench name, the word bench is used.
        const std::string bench = SqlIdentifier(site.bench.empty() ? "bench" : site.bench);
        item.Warn("this login may change or delete the site's records: benches should log in "
                  "as a member of fwload_bench only",
                  "As the centre's administrator, give this bench a login of its own:\n"
                  "  CREATE ROLE " +
                      bench +
                      " LOGIN IN ROLE fwload_bench;\n"
                      "  \\password " +
                      bench + "\nand name it in site.conf's conninfo: user=" +
                      ConninfoValue(site.bench.empty() ? "bench" : site.bench));
    }
}

void CheckSchema(const SiteFacts& site, SiteItem& item) {
    if (const auto* why = std::get_if<std::string>(&site.schema)) {
        // Null when the rights are unset or unknown; then the schema's own reason is given. Only a
        // login known to lack reading is passed over here, and CheckRights, called next, warns of
        // it.
        const auto* rights = site.rights ? std::get_if<fwsite::SiteRights>(&*site.rights) : nullptr;
        if (rights == nullptr || rights->read) {
            item.Warn("its schema's version cannot be told (" + *why + ")", "");
        }
        // Else a login that may not read: its rights say so.
        return;
    }
    const int version = std::get<int>(site.schema);
    const std::string ours = std::to_string(SITE_SCHEMA_VERSION);
    // Version 0 stands for no schema. Missing and older schemas share the site's fix, while a
    // newer one asks for a change on this bench instead.
    if (version == 0) {
        item.Warn("the database has no fwload schema yet", INIT_FIX);
    } else if (version < SITE_SCHEMA_VERSION) {
        item.Warn("schema version " + std::to_string(version) + ", older than this fwload's " +
                      ours,
                  INIT_FIX);
    } else if (version > SITE_SCHEMA_VERSION) {
        item.Warn("schema version " + std::to_string(version) +
                      ": this fwload is older than the site (it knows version " + ours + ")",
                  "Install the fwload the centre's other benches run.");
    } else {
        item.Add("schema version " + ours);
    }
}

// What the configuration's reading warned of: a line of site.conf ignored, PGPASSWORD.
void AddWarnings(const SiteFacts& site, SiteItem& item) {
    // Warnings about site.conf share one fix text, which Raise keeps once, so three bad lines give
    // three parts and one fix.
    for (const std::string& warning : site.warnings) {
        item.Warn(warning, warning == PGPASSWORD_IGNORED
                               ? "Unset PGPASSWORD where fwload is started."
                               : "Correct or remove the lines of site.conf named: they are "
                                 "ignored.");
    }
}

} // namespace

// Ends in one of four ways: no site, a refused connection string, a site out of reach, or a site
// that answered. Each calls AddWarnings last, so the configuration's warnings close the finding.
CheckResult CheckSite(const SiteFacts& site) {
    SiteItem item;
    if (!site.configured) {
        AddWarnings(site, item);
        // The head has its own colon, so the warnings follow a semicolon.
        return item.Result("no site configured: the history stays on this bench", "; ");
    }
    if (site.refused) {
        // The one failure in this item. The reason becomes the head, so only the fix is raised
        // here.
        item.Raise(Verdict::Fail,
                   AboutThePassword(*site.refused)
                       ? "Take the password out of --site or site.conf's conninfo. " +
                             std::string(PASSWORD_FIX)
                       : "Correct the connection string (--site, or site.conf's conninfo or "
                         "service): key=value pairs, or a postgresql:// URI.");
        AddWarnings(site, item);
        return item.Result(*site.refused, "; ");
    }
    const std::string head = site.conninfo + " (from " + site.source + "), bench " + site.bench;
    if (site.unreachable) {
        item.Warn("not reachable (" + *site.unreachable + ")",
                  AboutThePassword(*site.unreachable) ? PASSWORD_FIX : SERVER_FIX);
        if (site.unreachableSince) {
            item.Add("pushes failing since " + *site.unreachableSince);
        }
        // Unset is not zero: an unknown count says nothing, a known 0 says "no run waiting".
        if (site.waiting) {
            item.Add(*site.waiting == 0 ? "no run waiting"
                                        : Runs(*site.waiting) + " waiting here for it");
        }
        item.Add("updates go on and are recorded here");
        // Adds the fix with no part of its own; the verdict is a warning already. Coming after
        // Warn, it stands below the fix for the connection.
        item.Raise(Verdict::Warning, RUNS_WAIT);
        AddWarnings(site, item);
        return item.Result(head);
    }
    item.Add("reachable as " + site.login + (site.tls ? " over TLS" : ""));
    CheckSchema(site, item);
    CheckRights(site, item);
    if (site.waiting) {
        item.Add(*site.waiting == 0 ? "no run waiting" : Runs(*site.waiting) + " waiting");
    }
    AddWarnings(site, item);
    return item.Result(head);
}

} // namespace fwcli::doctor
