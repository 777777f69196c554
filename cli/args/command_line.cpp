/*
 * Turns the argument list into a Command, or into one of Mode::Invalid that carries a message, and
 * builds the help and version texts. Parsing has two stages: a loop collects options without
 * judging how they combine, then checks refuse bad combinations and settle the mode.
 * ChooseSiteMode is asked first, ChooseServiceMode second, and the probe, udev rule and update
 * modes are picked here only if the mode is still Window. The UPDATE_KINDS table feeds the parser,
 * the synopsis, the option lines and the error wording, so a kind's option is spelled the same in
 * all of them.
 */
#include "cli/args/command_line.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <vector>

namespace fwcli {
namespace {

// A day: long enough for any plugging-in, short enough to be a number everyone reads.
constexpr int MAX_WAIT_SECONDS = 86400;

// Builds a fresh Command rather than marking the one being parsed, so nothing collected before the
// error reaches the caller.
Command Invalid(std::string why) {
    Command command;
    command.mode = Mode::Invalid;
    command.error = std::move(why);
    return command;
}

// Gives the index into UPDATE_KINDS, which also indexes Command::files, or -1 if the name is no
// kind's option. Names must match in full: an abbreviation is not accepted.
int KindOfOption(std::string_view name) {
    if (!name.starts_with("--")) {
        return -1;
    }
    // The table holds the names without dashes. The check above guarantees that there are two
    // characters to remove.
    name.remove_prefix(2);
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (name == UPDATE_KINDS[kind].option) {
            return kind;
        }
    }
    return -1;
}

// An update's synopsis: the first kind's option bare, the others in brackets, wrapped
// within 80 columns under its start.
std::string UpdateSynopsis() {
    // Each entry is an option together with its value and brackets, so wrapping can never part
    // "--port" from "DEVICE".
    std::vector<std::string> words;
    for (const UpdateKindInfo& kind : UPDATE_KINDS) {
        const std::string word = std::string("--") + kind.option + " FILE";
        words.push_back(words.empty() ? word : "[" + word + "]");
    }
    words.insert(words.end(), {"[--wait SECONDS]", "[--port DEVICE]"});
    const std::string start = "       fwload";
    // The start is 13 characters wide, as wide as "Usage: fwload", so continuation lines are
    // indented by 14 and begin under the first option.
    const std::string indent(start.size() + 1, ' ');
    std::string text = start;
    // Offset in text where the current line begins; text.size() - lineStart is then the length of
    // that line so far.
    std::size_t lineStart = 0;
    for (const std::string& word : words) {
        // The 1 is the space before the word. With 63 columns used, the 16 characters of "[--wait
        // SECONDS]" make 80 and stay; with 64 used they make 81 and move to the next line. A word
        // is not checked again after the break, so one longer than 66 characters would still run
        // past column 80.
        if (text.size() - lineStart + 1 + word.size() > 80) {
            text += "\n";
            // Taken after the newline is added and before the indent, so that the indent counts
            // towards the new line's width.
            lineStart = text.size();
            text += indent + word;
        } else {
            text += " " + word;
        }
    }
    return text + "\n";
}

// "  --firmware FILE   firmware update (*.EFM)", a line for each kind.
std::string KindOptionLines() {
    std::string lines;
    for (const UpdateKindInfo& kind : UPDATE_KINDS) {
        std::string line = std::string("  --") + kind.option + " FILE";
        // Pads to column 20, where the descriptions in UsageText's fixed lines begin too. "
        // --firmware FILE" has 17 characters and gets three spaces; a name that reaches column 20
        // or beyond still gets one. The target is always larger than the current size, so resize
        // never cuts anything off.
        line.resize(std::max<std::size_t>(line.size() + 1, 20), ' ');
        lines += line + kind.description + " (" + AsciiText(kind.wildcard) + ")\n";
    }
    return lines;
}

} // namespace

// Returns the name without its dashes, which the caller has to add. The index is not checked, so
// kind must be a valid entry of UPDATE_KINDS.
const char* KindOption(Kind kind) {
    return UPDATE_KINDS[kind].option;
}

// Joins the kinds' options, then those in more, into a phrase such as "--a, --b or --c". The
// entries of more are used as they are and so must bring their own dashes.
std::string KindOptionsInWords(std::span<const char* const> more) {
    std::vector<std::string> options;
    for (const UpdateKindInfo& kind : UPDATE_KINDS) {
        options.push_back(std::string("--") + kind.option);
    }
    options.insert(options.end(), more.begin(), more.end());
    std::string words;
    for (std::size_t i = 0; i < options.size(); ++i) {
        // The test for the first word has to come first: in a list of one, that word is also the
        // last and would otherwise start with " or ".
        words += (i == 0 ? "" : i + 1 == options.size() ? " or " : ", ") + options[i];
    }
    return words;
}

// The arguments must not include the program name, since index 0 is parsed like any other.
// Problems are reported through Mode::Invalid and the first one found wins. Values are copied into
// the Command as strings, so args need not outlive the call.
Command ParseCommandLine(std::span<const char* const> args) {
    Command command;
    bool probe = false;
    bool udevRule = false;
    // Kept apart from waitSeconds because a given value can equal the default, and the checks
    // below need to know whether the option was there at all.
    bool waitGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Returns at once, so later arguments and all combination checks are skipped. An error
        // earlier in the list still wins: "--bogus --help" is refused, while "--help --bogus"
        // shows the help.
        if (arg == "--help" || arg == "-h") {
            command.mode = Mode::Help;
            return command;
        }
        if (arg == "--version") {
            command.mode = Mode::Version;
            return command;
        }
        if (arg == "--probe") {
            probe = true;
            continue;
        }
        if (arg == "--require-signed") {
            command.requireSigned = true;
            continue;
        }
        // These two see the raw argument, before any "=value" is split off below. The site options
        // are tried only after a No, so an Error from the service options keeps its message in
        // command.error.
        OptionTaken taken = TakeServiceOption(args, i, command.service, command.error);
        if (taken == OptionTaken::No) {
            taken = TakeSiteOption(args, i, command.site, command.error);
        }
        if (taken == OptionTaken::Error) {
            return Invalid(command.error);
        }
        if (taken == OptionTaken::Yes) {
            continue;
        }
        if (arg == "--udev-rule") {
            udevRule = true;
            continue;
        }
        std::string_view value;
        bool inlineValue = false;
        // Splits at the first '=', so a value may contain more of them. The value has to be taken
        // before arg is shortened. An argument without leading dashes stays whole and is quoted in
        // full by the error below.
        if (const auto equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            inlineValue = true;
        }
        const int kind = KindOfOption(arg);
        // Unknown names are refused before a value is looked for, so a mistyped last option is
        // called unknown rather than short of a value. Whatever passes here without a branch of
        // its own below is parsed as --wait, so a new option needs both.
        if (kind < 0 && arg != "--wait" && arg != "--port" && arg != "--set" && arg != "--key") {
            return Invalid("unknown argument '" + std::string(arg) + "'");
        }
        if (!inlineValue) {
            if (i + 1 == args.size()) {
                return Invalid(std::string(arg) + " needs a value");
            }
            // The next argument is taken whatever it looks like: in "--port --probe" the port is
            // "--probe". Advancing i keeps the loop from parsing the value as an option.
            value = args[++i];
        }
        // Covers both "--port=" and an empty separate argument. The code below relies on it,
        // because an empty string in files or setManifest means that the option was not given.
        if (value.empty()) {
            return Invalid(std::string(arg) + " needs a value");
        }
        if (kind >= 0) {
            // A kind and --set may each appear once. A repeated --port or --wait replaces the
            // earlier value, and each --key adds to the list.
            if (!command.files[kind].empty()) {
                return Invalid(std::string(arg) + " given twice");
            }
            command.files[kind] = std::string(value);
        } else if (arg == "--port") {
            command.port = std::string(value);
        } else if (arg == "--set") {
            if (!command.setManifest.empty()) {
                return Invalid("--set given twice");
            }
            command.setManifest = std::string(value);
        } else if (arg == "--key") {
            command.keyFiles.emplace_back(value);
        } else {
            int seconds = -1;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), seconds);
            // The end test refuses trailing text: "10s" parses as 10 but stops at the "s". A
            // number too large for int comes back as an error, and 0, negative numbers and 86401
            // fail the range.
            if (error != std::errc{} || end != value.data() + value.size() || seconds < 1 ||
                seconds > MAX_WAIT_SECONDS) {
                return Invalid("--wait needs a whole number of seconds from 1 to " +
                               std::to_string(MAX_WAIT_SECONDS) + ", not '" + std::string(value) +
                               "'");
            }
            command.waitSeconds = seconds;
            waitGiven = true;
        }
    }
    bool anyFile = false;
    for (const std::string& file : command.files) {
        anyFile = anyFile || !file.empty();
    }
    const bool setGiven = !command.setManifest.empty();
    if (setGiven && anyFile) {
        // The set names each file with its size and SHA-256: a file given beside it would
        // be one it does not vouch for.
        return Invalid("--set takes the update's files from the set, not from " +
                       KindOptionsInWords());
    }
    // The udev rule's conflicts are settled before either mode chooser runs, so these messages
    // take precedence over theirs.
    if (udevRule && (probe || anyFile || setGiven)) {
        return Invalid("--udev-rule takes neither --probe nor update files");
    }
    const ServiceOptions& service = command.service;
    const bool trustGiven = !command.keyFiles.empty() || command.requireSigned;
    if (udevRule && (!ServiceModeNames(service).empty() || service.json || service.noHistory ||
                     service.limitGiven || trustGiven)) {
        return Invalid("--udev-rule goes with --wait and --port only");
    }
    // A returned problem is the message to show; otherwise the call may have set command.mode,
    // which is read next.
    if (auto problem = ChooseSiteMode(command, probe || udevRule, anyFile || setGiven, waitGiven)) {
        return Invalid(*problem);
    }
    // These two modes are final here. The service choice and the checks after it do not run for
    // them, so a rule meant for them belongs above this point.
    if (command.mode == Mode::SiteSync || command.mode == Mode::SiteInit) {
        return command;
    }
    if (auto problem = ChooseServiceMode(command, probe, anyFile || setGiven, waitGiven)) {
        return Invalid(*problem);
    }
    // Keys and the policy decide which files reach a device: nothing else sends any.
    const bool sends =
        command.mode == Mode::Window || command.mode == Mode::Update || command.mode == Mode::Check;
    // An update still has mode Window here unless a chooser set another, which is why Window
    // counts as sending. A probe looks the same at this stage and has to be told apart by its
    // flag.
    if (trustGiven && (!sends || probe)) {
        return Invalid("--key and --require-signed go with an update, --check, --repeat or the "
                       "window");
    }
    // Any other mode was set by a chooser and is kept; the flags below decide only when neither
    // claimed the command.
    if (command.mode != Mode::Window) {
        return command;
    }
    if (probe && (anyFile || setGiven)) {
        return Invalid("--probe takes no update files");
    }
    // At most one of the first three branches can apply, since their combinations were refused
    // above. If none does and no wait was given, the mode stays Window and the Command still
    // carries any port, keys and signing requirement.
    if (udevRule) {
        command.mode = Mode::UdevRule;
    } else if (probe) {
        command.mode = Mode::Probe;
    } else if (anyFile || setGiven) {
        command.mode = Mode::Update;
    } else if (waitGiven) {
        // Reached when --wait stands alone, as in "--wait 10". These options follow the kinds' own
        // in the message, which ends in "--probe or --udev-rule".
        constexpr const char* others[] = {"--set", "--probe", "--udev-rule"};
        return Invalid("--wait needs " + KindOptionsInWords(others));
    }
    return command;
}

// Only the update synopsis and the kinds' option lines come from UPDATE_KINDS. The rest is fixed
// text, including the number of kinds, the default waits and the exit statuses, and has to be
// edited by hand when those change.
std::string UsageText() {
    return "Usage: fwload [--port DEVICE] [--key FILE]... [--require-signed]\n" + UpdateSynopsis() +
           "       fwload --set SET.json [--wait SECONDS] [--port DEVICE]\n"
           "       fwload --probe [--wait SECONDS] [--port DEVICE]\n"
           "       fwload --check FILES... [--wait SECONDS] [--port DEVICE]\n"
           "       fwload --check --files-only FILES...\n"
           "       fwload --repeat FILES... [--port DEVICE]\n"
           "       fwload --list [--wait SECONDS]\n"
           "       fwload --history [--site [CONNINFO]] [--serial S] [--limit N]\n"
           "       fwload --udev-rule [--wait SECONDS] [--port DEVICE]\n"
           "       fwload --doctor [--port DEVICE]\n"
           "       fwload --site-sync [--site CONNINFO]\n"
           "       fwload --site-init [--site CONNINFO]\n"
           "  FILES... are the kinds' file options, or --set SET.json. --json goes with all\n"
           "  of these but --udev-rule; --no-history with an update or --repeat; --key FILE\n"
           "  and --require-signed with an update, --check, --repeat and the window.\n"
           "\n"
           "Updates a PX41DN GPS device over its USB serial port. Without arguments it opens\n"
           "the updater window. With update files it runs the same updater without a window:\n"
           "it waits for the device, ticks the kinds given, chooses their files, presses\n"
           "DOWNLOAD and reports on standard output; message boxes go to standard error.\n"
           "Any of the five kinds may be given; they are sent in the order above.\n"
           "\n"
           "A signed set is a manifest (SET.json) beside its files, naming each with its\n"
           "size and SHA-256 and the models it is for, signed with minisign\n"
           "(SET.json.minisig) by a trusted key: a minisign .pub file in\n"
           "/etc/fwload/keys.d or ~/.config/fwload/keys.d ($XDG_CONFIG_HOME), or one\n"
           "given with --key. With require-signed = yes in /etc/fwload/policy.conf or\n"
           "~/.config/fwload/policy.conf, or --require-signed, no file reaches a device\n"
           "unless a trusted set names it with its SHA-256 and the device's model: a\n"
           "file given by name needs such a set in its own folder.\n"
           "\n"
           "Options:\n" +
           KindOptionLines() +
           "  --set SET.json    send the files of this signed set, each checked against the\n"
           "                    size and SHA-256 it gives, and only to a model it names;\n"
           "                    no kind's file option goes with it\n"
           "  --key FILE        trust this minisign public key too, for this run (may be\n"
           "                    given more than once; also with the window)\n"
           "  --require-signed  require signed sets for this run, as the policy file's\n"
           "                    require-signed = yes does (also with the window)\n"
           "  --wait SECONDS    wait at most this long for the device (default 60)\n"
           "  --port DEVICE     use only this serial port, e.g. /dev/ttyACM1; other devices\n"
           "                    are left alone (also with the window)\n"
           "  --probe           wait for a device, print its port and model, and exit; the\n"
           "                    model is PX41DN, or 'other' for one that takes firmware and\n"
           "                    voice only\n"
           "  --check           check the files and that the connected model takes every\n"
           "                    kind, and send nothing; the exit status is the update's.\n"
           "                    Not checked: whether a firmware fits the device's area,\n"
           "                    which the device tells only when a transfer starts\n"
           "  --files-only      with --check: check the files alone and stop, without\n"
           "                    waiting for a device or opening a port (another program\n"
           "                    may be updating the device); exit status 0 or 3\n"
           "  --repeat          update device after device with the same files: after each\n"
           "                    update wait for the device to be unplugged and the next to\n"
           "                    come; stop with Ctrl-C (SIGINT), SIGTERM or SIGHUP, then a\n"
           "                    summary\n"
           "  --list            every USB serial port of the device's kind, what answers on\n"
           "                    it, and its USB ids and serial number (--wait: per port,\n"
           "                    default 5)\n"
           "  --json            JSON Lines on standard output, one event a line\n"
           "  --history         show the recorded updates, newest first\n"
           "  --limit N         with --history: the N newest only\n"
           "  --no-history      do not record this update; updates are recorded in\n"
           "                    $XDG_STATE_HOME/fwload/history.db (~/.local/state)\n"
           "  --udev-rule       wait for a device and print a udev rule for its USB ids: the\n"
           "                    user at the seat may open it without joining a group\n"
           "                    (install it as /etc/udev/rules.d/70-fwload.rules)\n"
           "  --doctor          check what gets in an update's way: the USB port, access to\n"
           "                    it, the udev rule, ModemManager, brltty, programs holding\n"
           "                    the port, the history and the system bus; each item ok,\n"
           "                    warning or fail, with the fix\n"
           "  --site CONNINFO   the site's history for this run: the centre's PostgreSQL,\n"
           "                    as a libpq connection string or URI without a password\n"
           "                    (default: conninfo or service in site.conf); with\n"
           "                    --history and no value: the site's runs, not this bench's\n"
           "  --serial S        with --history: the runs of the device with this USB serial\n"
           "  --site-sync       push the runs waiting for the site now, and say how many\n"
           "                    went, how many wait and whether the site is reachable\n"
           "  --site-init       create or migrate the site's schema and its roles\n"
           "                    fwload_bench and fwload_reader (the centre's administrator)\n"
           "  --help            show this text\n"
           "  --version         show the version\n"
           "\n"
           "Exit status:\n"
           "  0    the update was sent (\"Downloading OK !!!\"); --probe, --list: a device\n"
           "       answered; --check: the update would start; --repeat: stopped while\n"
           "       waiting and every device was updated; --udev-rule: the rule was printed;\n"
           "       --doctor: no check failed\n"
           "  1    the transfer failed (\"Download Fail!!!\"); --repeat: a device failed;\n"
           "       --history: the history cannot be read; --doctor: a check failed;\n"
           "       --site-init: the schema could not be made\n"
           "  2    bad arguments, or a --port that names no port or no USB CDC port\n"
           "  3    a file is missing or was refused, or the updater asked for something\n"
           "  4    no device answered within --wait seconds\n"
           "  5    the connected model does not take a kind that was asked for\n"
           "  6    --udev-rule: the device's port has no USB ids (not a USB device)\n"
           "  7    the set was refused (not signed, a bad signature, a key not trusted, a\n"
           "       file that is not the set's, a model it is not for), or, with signed sets\n"
           "       required, a file that no trusted set approves; nothing was sent\n"
           "  8    --site-sync: runs are still waiting, the site could not be reached or\n"
           "       refused them\n"
           "  129  stopped by SIGHUP (the terminal hung up)\n"
           "  130  stopped by SIGINT\n"
           "  143  stopped by SIGTERM\n"
           "       once stopped, nothing more is written to the device; a signal after the\n"
           "       device accepted the last packet lets the run end with its real outcome\n";
}

// FWLOAD_VERSION must be a macro that expands to a string literal, because the three pieces are
// joined at compile time.
std::string VersionText() {
    return "fwload " FWLOAD_VERSION "\n";
}

} // namespace fwcli
