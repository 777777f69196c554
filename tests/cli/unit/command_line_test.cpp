// The fwload command's arguments as ParseCommandLine reads them: which mode, which files and
// options, or the error a user is shown, for a table of argument lists.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/args/command_line.h"

namespace {

using fwcli::Command;
using fwcli::Mode;

const char* ModeName(Mode mode) {
    switch (mode) {
    case Mode::Window:
        return "window";
    case Mode::Update:
        return "update";
    case Mode::Probe:
        return "probe";
    case Mode::UdevRule:
        return "udev-rule";
    case Mode::Help:
        return "help";
    case Mode::Version:
        return "version";
    case Mode::Invalid:
        return "invalid";
    case Mode::History:
        return "history";
    case Mode::List:
        return "list";
    case Mode::Check:
        return "check";
    case Mode::Doctor:
        return "doctor";
    case Mode::SiteSync:
        return "site-sync";
    case Mode::SiteInit:
        return "site-init";
    }
    return "?";
}

// The command in one line, so that a case's expectation reads as the command it is: the
// mode, then only what is set ("error: ..." for an invalid one).
std::string Described(const Command& command) {
    if (command.mode == Mode::Invalid) {
        return std::string("error: ") + command.error;
    }
    std::ostringstream out;
    out << ModeName(command.mode);
    for (int kind = 0; kind < fwcli::KIND_COUNT; ++kind) {
        if (!command.files[kind].empty()) {
            out << " " << fwcli::KindOption(static_cast<fwcli::Kind>(kind)) << "="
                << command.files[kind];
        }
    }
    if (!command.setManifest.empty()) {
        out << " set=" << command.setManifest;
    }
    for (const std::string& key : command.keyFiles) {
        out << " key=" << key;
    }
    if (command.requireSigned) {
        out << " require-signed";
    }
    if (!command.port.empty()) {
        out << " port=" << command.port;
    }
    if (command.waitSeconds != 60) {
        out << " wait=" << command.waitSeconds;
    }
    const fwcli::ServiceOptions& s = command.service;
    for (const auto& [name, set] : {std::pair{"json", s.json}, std::pair{"no-history", s.noHistory},
                                    std::pair{"repeat", s.repeat}}) {
        if (set) {
            out << " " << name;
        }
    }
    if (s.limitGiven) {
        out << " limit=" << s.limit;
    }
    if (command.site.given) {
        out << " site=" << (command.site.conninfo.empty() ? "(configured)" : command.site.conninfo);
    }
    if (!command.site.serial.empty()) {
        out << " serial=" << command.site.serial;
    }
    return out.str();
}

Command Parsed(const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const std::string& arg : args) {
        argv.push_back(arg.c_str());
    }
    return fwcli::ParseCommandLine(argv);
}

struct ParseCase {
    std::vector<std::string> args;
    std::string described;
};

const ParseCase kParseCases[] = {
    // Which front end, and what it is asked to do.
    {{}, "window"},
    {{"--port", "/dev/ttyACM1"}, "window port=/dev/ttyACM1"},
    {{"--firmware", "a.EFM"}, "update firmware=a.EFM"},
    {{"--wifi", "w.txt", "--firmware", "a.EFM", "--radar", "r.RDR"},
     "update firmware=a.EFM radar=r.RDR wifi=w.txt"},
    {{"--voice", "v.VOI", "--port", "/dev/ttyACM0", "--wait", "5"},
     "update voice=v.VOI port=/dev/ttyACM0 wait=5"},
    {{"--probe"}, "probe"},
    {{"--probe", "--json", "--wait", "2"}, "probe wait=2 json"},
    {{"--udev-rule", "--wait", "10", "--port", "/dev/x"}, "udev-rule port=/dev/x wait=10"},
    {{"--check", "--database", "d.DB"}, "check database=d.DB"},
    {{"--repeat", "--firmware", "a.EFM", "--no-history"},
     "update firmware=a.EFM no-history repeat"},
    {{"--list"}, "list wait=5"},
    {{"--list", "--wait", "2", "--json"}, "list wait=2 json"},
    {{"--history"}, "history"},
    {{"--history", "--limit", "3"}, "history limit=3"},
    {{"--history", "--limit=1000000", "--json"}, "history json limit=1000000"},
    {{"--doctor"}, "doctor"},
    {{"--doctor", "--port", "/dev/ttyACM1", "--json"}, "doctor port=/dev/ttyACM1 json"},
    // A signed set in place of the files; keys and the policy for an update, a check, a
    // repeat or the window.
    {{"--set", "s.json"}, "update set=s.json"},
    {{"--set=s.json", "--wait", "5", "--port", "/dev/x"}, "update set=s.json port=/dev/x wait=5"},
    {{"--check", "--set", "s.json", "--key", "a.pub", "--key=b.pub"},
     "check set=s.json key=a.pub key=b.pub"},
    {{"--check", "--files-only", "--set", "s.json"}, "check set=s.json"},
    {{"--repeat", "--set", "s.json", "--json"}, "update set=s.json json repeat"},
    {{"--firmware", "a.EFM", "--require-signed"}, "update firmware=a.EFM require-signed"},
    {{"--key", "a.pub"}, "window key=a.pub"},
    // The site's history: --site takes a connection string unless an option follows.
    {{"--site-sync"}, "site-sync"},
    {{"--site-sync", "--site", "service=centre", "--json"}, "site-sync json site=service=centre"},
    {{"--site-init", "--site=host=/run/pg dbname=fwload"},
     "site-init site=host=/run/pg dbname=fwload"},
    {{"--history", "--site"}, "history site=(configured)"},
    {{"--history", "--site", "--serial", "0042A1", "--json"},
     "history json site=(configured) serial=0042A1"},
    {{"--history", "--serial=0042A1", "--limit", "2"}, "history limit=2 serial=0042A1"},
    {{"--firmware", "a.EFM", "--site", "dbname=fwload"},
     "update firmware=a.EFM site=dbname=fwload"},
    {{"--repeat", "--set", "s.json", "--site"}, "update set=s.json repeat site=(configured)"},
    {{"--doctor", "--site", "dbname=fwload"}, "doctor site=dbname=fwload"},
    {{"--require-signed", "--port", "/dev/x"}, "window require-signed port=/dev/x"},
    {{"--help"}, "help"},
    {{"-h", "--bogus"}, "help"},
    {{"--version", "--firmware"}, "version"},

    // A value after '=' or as the next argument; only the first '=' divides.
    {{"--firmware=a=b.EFM"}, "update firmware=a=b.EFM"},
    {{"--port=/dev/ttyACM0", "--probe"}, "probe port=/dev/ttyACM0"},
    {{"--firmware", "with space \"quoted\".EFM"}, "update firmware=with space \"quoted\".EFM"},
    {{"--firmware", "a.EFM", "--wait", "1"}, "update firmware=a.EFM wait=1"},
    {{"--firmware", "a.EFM", "--wait=86400"}, "update firmware=a.EFM wait=86400"},

    // What a user is told.
    {{"--bogus", "--help"}, "error: unknown argument '--bogus'"},
    {{"a.EFM"}, "error: unknown argument 'a.EFM'"},
    {{"-firmware", "a.EFM"}, "error: unknown argument '-firmware'"},
    {{"--Firmware", "a.EFM"}, "error: unknown argument '--Firmware'"},
    {{"--firmware"}, "error: --firmware needs a value"},
    {{"--firmware="}, "error: --firmware needs a value"},
    {{"--firmware", ""}, "error: --firmware needs a value"},
    {{"--port"}, "error: --port needs a value"},
    {{"--firmware", "a.EFM", "--firmware", "b.EFM"}, "error: --firmware given twice"},
    {{"--firmware", "a.EFM", "--firmware=a.EFM"}, "error: --firmware given twice"},
    {{"--firmware", "a.EFM", "--wait", "0"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '0'"},
    {{"--firmware", "a.EFM", "--wait", "86401"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '86401'"},
    {{"--firmware", "a.EFM", "--wait", "-1"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '-1'"},
    {{"--firmware", "a.EFM", "--wait", "+5"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '+5'"},
    {{"--firmware", "a.EFM", "--wait", "5s"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '5s'"},
    {{"--firmware", "a.EFM", "--wait", " 5"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not ' 5'"},
    {{"--firmware", "a.EFM", "--wait", "99999999999999999999"},
     "error: --wait needs a whole number of seconds from 1 to 86400, not '99999999999999999999'"},
    {{"--wait", "5"},
     "error: --wait needs --firmware, --voice, --database, --radar, --wifi, --set, --probe or "
     "--udev-rule"},
    {{"--set", "s.json", "--voice", "v.VOI"},
     "error: --set takes the update's files from the set, not from --firmware, --voice, "
     "--database, --radar or --wifi"},
    {{"--set", "s.json", "--set", "t.json"}, "error: --set given twice"},
    {{"--set"}, "error: --set needs a value"},
    {{"--key="}, "error: --key needs a value"},
    {{"--check"}, "error: --check needs --firmware, --voice, --database, --radar, --wifi or --set"},
    {{"--probe", "--set", "s.json"}, "error: --probe takes no update files"},
    {{"--history", "--set", "s.json"}, "error: --history takes no update files, --wait or --port"},
    {{"--udev-rule", "--set", "s.json"},
     "error: --udev-rule takes neither --probe nor update files"},
    {{"--udev-rule", "--key", "a.pub"}, "error: --udev-rule goes with --wait and --port only"},
    {{"--probe", "--require-signed"},
     "error: --key and --require-signed go with an update, --check, --repeat or the window"},
    {{"--list", "--key", "a.pub"},
     "error: --key and --require-signed go with an update, --check, --repeat or the window"},
    {{"--doctor", "--require-signed"},
     "error: --key and --require-signed go with an update, --check, --repeat or the window"},
    {{"--probe", "--firmware", "a.EFM"}, "error: --probe takes no update files"},
    {{"--udev-rule", "--firmware", "a.EFM"},
     "error: --udev-rule takes neither --probe nor update files"},
    {{"--udev-rule", "--probe"}, "error: --udev-rule takes neither --probe nor update files"},
    {{"--udev-rule", "--json"}, "error: --udev-rule goes with --wait and --port only"},
    {{"--udev-rule", "--list"}, "error: --udev-rule goes with --wait and --port only"},
    {{"--udev-rule", "--limit", "2"}, "error: --udev-rule goes with --wait and --port only"},
    {{"--limit"}, "error: --limit needs a value"},
    {{"--history", "--limit", "0"},
     "error: --limit needs a whole number from 1 to 1000000, not '0'"},
    {{"--history", "--limit=1000001"},
     "error: --limit needs a whole number from 1 to 1000000, not '1000001'"},
    {{"--history", "--limit="}, "error: --limit needs a whole number from 1 to 1000000, not ''"},
    {{"--history", "--firmware", "a.EFM"},
     "error: --history takes no update files, --wait or --port"},
    {{"--check", "--repeat", "--firmware", "a.EFM"},
     "error: --check and --repeat do not go together"},
    {{"--probe", "--list"}, "error: --probe and --list do not go together"},
    {{"--json"},
     "error: --json needs update files, --probe, --check, --list, --history or --doctor"},
    {{"--doctor", "--firmware", "a.EFM"}, "error: --doctor goes with --port and --json only"},
    {{"--doctor", "--wait", "5"}, "error: --doctor goes with --port and --json only"},
    {{"--doctor", "--list"}, "error: --list and --doctor do not go together"},
    {{"--doctor", "--probe"}, "error: --probe and --doctor do not go together"},
    {{"--doctor", "--udev-rule"}, "error: --udev-rule goes with --wait and --port only"},
    {{"--doctor", "--no-history"}, "error: --no-history goes with an update or --repeat"},
    {{"--site-sync", "--site-init"}, "error: --site-sync and --site-init do not go together"},
    {{"--site-sync", "--firmware", "a.EFM"}, "error: --site-sync goes with --site and --json only"},
    {{"--site-init", "--history"}, "error: --site-init goes with --site and --json only"},
    {{"--site-sync", "--port", "/dev/x"}, "error: --site-sync goes with --site and --json only"},
    {{"--site", "a", "--site", "b"}, "error: --site given twice"},
    {{"--site="}, "error: --site= needs a connection string"},
    {{"--serial", "1"}, "error: --serial goes with --history"},
    {{"--history", "--serial"}, "error: --serial needs a value"},
    {{"--firmware", "a.EFM", "--site", "--no-history"},
     "error: --site and --no-history do not go together"},
    {{"--site", "dbname=x"},
     "error: --site goes with an update, --repeat, --history, --doctor, --site-sync or "
     "--site-init"},
    {{"--check", "--firmware", "a.EFM", "--site"},
     "error: --site goes with an update, --repeat, --history, --doctor, --site-sync or "
     "--site-init"},
    {{"--probe", "--site"},
     "error: --site goes with an update, --repeat, --history, --doctor, --site-sync or "
     "--site-init"},
};

TEST(ParseCommandLine, EachArgumentListGivesItsCommandOrItsError) {
    for (const ParseCase& c : kParseCases) {
        std::string args;
        for (const std::string& arg : c.args) {
            args += " [" + arg + "]";
        }
        EXPECT_EQ(Described(Parsed(c.args)), c.described) << "fwload" << args;
    }
}

// The usage text is built from the table of kinds: it must stay within a terminal's 80
// columns and name every kind, in the synopsis (the first bare, the others optional) and
// among the options, whatever kinds are added.
TEST(UsageText, NamesEveryKindWithinEightyColumns) {
    const std::string usage = fwcli::UsageText();
    std::istringstream lines(usage);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 80U) << line;
    }
    const std::string synopsis = usage.substr(0, usage.find("\n\n"));
    for (int kind = 0; kind < fwcli::KIND_COUNT; ++kind) {
        const std::string option =
            std::string("--") + fwcli::KindOption(static_cast<fwcli::Kind>(kind)) + " FILE";
        const std::string inSynopsis = kind == 0 ? "fwload " + option + " " : "[" + option + "]";
        EXPECT_NE(synopsis.find(inSynopsis), std::string::npos) << inSynopsis << "\n" << synopsis;
        EXPECT_NE(usage.find("\n  " + option + " "), std::string::npos) << option;
    }
}

} // namespace
