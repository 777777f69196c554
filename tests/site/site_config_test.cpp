// Which site a bench uses: site.conf files read in order, the later's keys replacing the
// earlier's, a --site over both; a connection string holding a password refused.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "site/site_config.h"

namespace {

namespace fs = std::filesystem;
using fwsite::CheckConninfo;
using fwsite::LoadSiteConfig;

// Compared word for word, so a change to the refusal's wording has to be made here too.
constexpr const char* PASSWORD_REFUSED =
    "the site's connection string holds a password: give it in ~/.pgpass, PGPASSFILE or a "
    "service file instead";

// One row of the table: what the files and the command line say, then what loading them must give.
// The rows are filled by position, so a new field has to be added to each of them in the same
// place.
struct ConfigCase {
    const char* what;
    // Entry 0 becomes site0.conf, entry 1 site1.conf, and they are loaded in that order.
    std::vector<std::string> files; // the contents; "<folder>": a folder in its place
    // The value of --site; none when the option is not given.
    std::optional<std::string> commandLine;
    // Expected: the conninfo (none: no site), its source's number (-1: --site), the bench
    // (empty: the host name), the warnings ("@N" stands for file N's path), the error.
    std::optional<std::string> conninfo;
    // Looked at only when a conninfo is expected, so the rows without a site simply put 0.
    int source;
    std::string bench;
    // Compared as a whole list: order and number count, and an empty list means that no warning
    // may appear.
    std::vector<std::string> warnings;
    std::optional<std::string> error;
};

// The folder's name is new on each run, so the table writes @N for a path. "@0:1: unknown key"
// becomes the path of site0.conf followed by ":1: unknown key".
std::string Expand(std::string text, const std::vector<std::string>& paths) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string mark = "@" + std::to_string(i);
        // Each turn searches from the start until no mark is left, so a path must not contain a
        // mark itself, or the loop would not end. The temporary folder's name has no @.
        for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
            text.replace(at, mark.size(), paths[i]);
        }
    }
    return text;
}

// Checks one case in a folder of its own; the files as the case gives them, and one more
// that is not there (no site and no warning).
void CheckCase(const ConfigCase& c) {
    char pattern[] = "/tmp/fwload-site-config-XXXXXX";
    // A fatal assertion returns only from the function it stands in and needs that function to
    // return void, which is why this helper gives no result.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
        paths.push_back(folder + "/site" + std::to_string(i) + ".conf");
        if (c.files[i] == "<folder>") {
            fs::create_directory(paths.back());
        } else {
            // Binary mode keeps the \r\n of the Windows case as written. The temporary stream
            // closes at the end of the statement, so the contents are on file before the load
            // reads them.
            std::ofstream(paths.back(), std::ios::binary) << c.files[i];
        }
    }
    // Added last, so the numbers of the case's own files stay the same, and paths[c.source] finds
    // them.
    paths.push_back(folder + "/absent.conf");

    const fwsite::SiteConfigLoad load = LoadSiteConfig(c.commandLine, paths);

    std::vector<std::string> warnings;
    for (const std::string& warning : c.warnings) {
        warnings.push_back(Expand(warning, paths));
    }
    EXPECT_EQ(load.warnings, warnings);
    EXPECT_EQ(load.error, c.error ? std::optional(Expand(*c.error, paths)) : std::nullopt);
    // Fatal, because the lines below read the config, which is there only when a site was found.
    ASSERT_EQ(load.config.has_value(), c.conninfo.has_value());
    if (c.conninfo) {
        EXPECT_EQ(load.config->conninfo, *c.conninfo);
        // The source is the file that gave the conninfo, even when the bench came from another. In
        // "the later file wins" it is file 1, while the bench b1 is still file 0's.
        EXPECT_EQ(load.config->source, c.source < 0 ? "--site" : paths[c.source]);
        // The host name differs between machines, so the expected default is asked for instead of
        // written down.
        EXPECT_EQ(load.config->bench, c.bench.empty() ? fwsite::DefaultBenchName() : c.bench);
    }
    fs::remove_all(folder);
}

TEST(SiteConfigFiles, GiveTheSiteOrSayWhyNot) {
    const ConfigCase cases[] = {
        ConfigCase{"comments and blank lines",
                   {"# the centre's site\n\n   \nconninfo = host=db.centre dbname=fwload  \n"},
                   {},
                   "host=db.centre dbname=fwload",
                   0,
                   "",
                   {},
                   {}},
        ConfigCase{"windows line ends",
                   {"conninfo = host=a\r\nbench = b7\r\n"},
                   {},
                   "host=a",
                   0,
                   "b7",
                   {},
                   {}},
        ConfigCase{"an unknown key warns and is ignored",
                   {"colour = red\nconninfo=host=a"},
                   {},
                   "host=a",
                   0,
                   "",
                   {"@0:1: unknown key \"colour\", ignored"},
                   {}},
        ConfigCase{"a line without a key warns",
                   {"conninfo = host=a\njust words\n"},
                   {},
                   "host=a",
                   0,
                   "",
                   {"@0:2: not a \"key = value\" line, ignored"},
                   {}},
        ConfigCase{"a key without a value warns",
                   {"conninfo =\n"},
                   {},
                   {},
                   0,
                   "",
                   {"@0:1: conninfo has no value, ignored"},
                   {}},
        ConfigCase{"the later file wins, key by key",
                   {"conninfo = host=a\nbench = b1\n", "conninfo = host=b\n"},
                   {},
                   "host=b",
                   1,
                   "b1",
                   {},
                   {}},
        ConfigCase{"service names a libpq service",
                   {"service = centre\n"},
                   {},
                   "service=centre",
                   0,
                   "",
                   {},
                   {}},
        ConfigCase{"a later service replaces an earlier conninfo",
                   {"conninfo = host=a\n", "service = centre\n"},
                   {},
                   "service=centre",
                   1,
                   "",
                   {},
                   {}},
        ConfigCase{"a service is one name",
                   {"service = a b\n"},
                   {},
                   {},
                   0,
                   "",
                   {"@0:1: a service is one name, ignored"},
                   {}},
        ConfigCase{"bench names the bench",
                   {"bench = bench-3\nconninfo=host=a\n"},
                   {},
                   "host=a",
                   0,
                   "bench-3",
                   {},
                   {}},
        ConfigCase{"a bench alone is no site", {"bench = bench-3\n"}, {}, {}, 0, "", {}, {}},
        ConfigCase{"no file, no site", {}, {}, {}, 0, "", {}, {}},
        ConfigCase{"--site replaces the files' conninfo but not their bench",
                   {"conninfo = host=a\nbench = b2\n"},
                   "host=c",
                   "host=c",
                   -1,
                   "b2",
                   {},
                   {}},
        ConfigCase{
            "--site alone", {}, "host=c dbname=fwload", "host=c dbname=fwload", -1, "", {}, {}},
        ConfigCase{"a password in a file is refused, naming the file",
                   {"conninfo = host=a password=hunter2\n"},
                   {},
                   {},
                   0,
                   "",
                   {},
                   std::string("@0: ") + PASSWORD_REFUSED},
        ConfigCase{"a password on the command line is refused",
                   {},
                   "postgresql://u:pw@h/db",
                   {},
                   0,
                   "",
                   {},
                   PASSWORD_REFUSED},
        ConfigCase{"a folder in place of the file warns",
                   {"<folder>"},
                   {},
                   {},
                   0,
                   "",
                   {"@0: not a regular file, ignored"},
                   {}}};
    for (const ConfigCase& c : cases) {
        // Adds the case's name to any failure inside CheckCase. A fatal one ends only that call,
        // so the remaining cases still run.
        SCOPED_TRACE(c.what);
        CheckCase(c);
    }
}

TEST(SiteConfigFiles, AreTheSystemsThenTheUsers) {
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // A copy, because the setenv below may invalidate the pointer getenv gave. After that, saved
    // only tells whether the variable was set at all.
    const std::string before = saved != nullptr ? saved : "";
    ::setenv("XDG_CONFIG_HOME", "/home/bench/.cfg", 1);
    const std::vector<std::string> files = fwsite::SiteConfigFiles();
    // Put back before the check, and removed if it was not set before, so other tests in this
    // process see the environment they had.
    saved != nullptr ? ::setenv("XDG_CONFIG_HOME", before.c_str(), 1)
                     : ::unsetenv("XDG_CONFIG_HOME");
    // The order is part of the result: later files replace earlier ones, so the user's settings
    // win over the system's.
    EXPECT_EQ(files, (std::vector<std::string>{"/etc/fwload/site.conf",
                                               "/home/bench/.cfg/fwload/site.conf"}));
}

TEST(SiteConninfo, APasswordOrBadSyntaxIsRefusedAndNothingElse) {
    // No refusal means that the string must be accepted, so the table holds both sides: strings
    // that carry a password, and near misses such as passfile= or a URL with a user alone.
    struct Case {
        const char* conninfo;
        std::optional<std::string> refusal; // "<invalid>": libpq cannot parse it
    };
    const Case cases[] = {
        {"password=x", PASSWORD_REFUSED},
        {"host=a password='' dbname=b", PASSWORD_REFUSED},
        {"postgresql://u:x@h/db", PASSWORD_REFUSED},
        {"postgresql://h/db?password=x", PASSWORD_REFUSED},
        {"host=db.centre sslmode=verify-full sslrootcert=/etc/fwload/site-ca.pem dbname=fwload "
         "user=bench3",
         std::nullopt},
        {"postgresql://bench3@db.centre/fwload?sslmode=require", std::nullopt},
        {"service=centre", std::nullopt},
        {"passfile=/etc/fwload/pgpass host=a", std::nullopt},
        // Refused as holding a password even when libpq cannot read it, whose message
        // would quote the password.
        {"postgresql://u:pa%zz@h/db", PASSWORD_REFUSED},
        {"host=a password = 'unterminated", PASSWORD_REFUSED},
        {"postgresql://u@h/db?sslmode=%zz", "<invalid>"},
        {"host=a =b", "<invalid>"},
        {"nosuchoption=1", "<invalid>"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> refusal = CheckConninfo(c.conninfo);
        // libpq's wording may differ between versions, so only the fixed beginning is compared. A
        // row without a refusal is unequal to this mark and goes to the exact comparison below.
        if (c.refusal == "<invalid>") {
            // Fatal, since the next lines read the refusal's text.
            ASSERT_TRUE(refusal.has_value()) << c.conninfo;
            EXPECT_EQ(refusal->rfind("the site's connection string is not valid: ", 0), 0u)
                << *refusal;
            // libpq ends its messages with a line break; the refusal has to be a single line
            // without it.
            EXPECT_EQ(refusal->find('\n'), std::string::npos) << *refusal;
        } else {
            // Compares the optionals themselves, so an unexpected refusal fails just as a missing
            // one does.
            EXPECT_EQ(refusal, c.refusal) << c.conninfo;
        }
    }
}

} // namespace
