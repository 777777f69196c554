/*
 * Turns the service options already parsed into a Command into its mode, or returns a message for
 * the first conflict found. The checks run from general to particular: at most one mode, then
 * options that depend on another, then the limits of the chosen mode. On nullopt the mode is
 * either set here or left as the caller had it.
 */
#include "cli/args/command_line.h"

namespace fwcli {
namespace {

constexpr int LIST_WAIT_SECONDS = 5;

} // namespace

std::optional<std::string> ChooseServiceMode(Command& command, bool probe, bool anyFile,
                                             bool waitGiven) {
    const ServiceOptions& s = command.service;
    // Each flag converts to 0 or 1, so the sum counts the modes asked for: --check with --repeat
    // gives 2 and is refused. The branches below can therefore test one flag at a time. --json is
    // not counted, as it combines with a mode.
    const int modes =
        int{s.history} + int{s.list} + int{s.check} + int{s.repeat} + int{s.doctor} + int{probe};
    if (modes > 1) {
        return (probe ? "--probe and " : "") + ServiceModeNames(s) + " do not go together";
    }
    if (s.filesOnly && !s.check) {
        return std::string("--files-only goes with --check");
    }
    if (s.filesOnly && (waitGiven || !command.port.empty())) {
        // It opens no port: a device being updated by another process is left alone.
        return std::string("--check --files-only takes no --wait or --port");
    }
    if (s.limitGiven && !s.history) {
        return std::string("--limit goes with --history");
    }
    if (s.noHistory && !anyFile) {
        return std::string("--no-history goes with an update or --repeat");
    }
    if (s.history) {
        if (anyFile || waitGiven || !command.port.empty()) {
            return std::string("--history takes no update files, --wait or --port");
        }
        command.mode = Mode::History;
    } else if (s.list) {
        if (anyFile || !command.port.empty()) {
            return std::string("--list takes no update files or --port");
        }
        command.mode = Mode::List;
        // The flag decides, not the value: a typed --wait 60 equals the default of waitSeconds and
        // must still be kept.
        if (!waitGiven) {
            // Per port: a device answers within a second or two of its port opening.
            command.waitSeconds = LIST_WAIT_SECONDS;
        }
    } else if (s.doctor) {
        if (anyFile || waitGiven) {
            return std::string("--doctor goes with --port and --json only");
        }
        command.mode = Mode::Doctor;
    } else if (s.check || s.repeat) {
        if (!anyFile) {
            constexpr const char* set[] = {"--set"};
            return std::string(s.check ? "--check" : "--repeat") + " needs " +
                   KindOptionsInWords(set);
        }
        if (s.repeat && waitGiven) {
            return std::string("--repeat waits for devices until it is stopped: no --wait");
        }
        // --repeat has no mode of its own: it is an Update with service.repeat still set.
        command.mode = s.check ? Mode::Check : Mode::Update;
    } else if (s.json && !probe && !anyFile) {
        return std::string(
            "--json needs update files, --probe, --check, --list, --history or --doctor");
    }
    return std::nullopt;
}

} // namespace fwcli
