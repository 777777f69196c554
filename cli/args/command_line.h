// The fwload command's arguments: which front end runs, and what it is asked to do.
#pragma once

#include <array>
#include <span>
#include <string>
#include <vector>

#include "cli/args/service_options.h"
#include "cli/args/site_options.h"
#include "transfer/update_kinds.h"

namespace fwcli {

// Update kinds in the order the dialog sends them: the updater's own indexes.
enum Kind {
    FIRMWARE = KIND_FIRMWARE,
    VOICE = KIND_VOICE,
    DATABASE = KIND_DATABASE,
    RADAR = KIND_RADAR,
    WIFI = KIND_WIFI,
    KIND_COUNT = ::KIND_COUNT,
};

enum class Mode {
    Window, // no arguments, or --port only
    Update, // a scripted update
    Probe,  // wait for a device, say its port and model
    // wait for a device, print a udev rule for its USB ids
    UdevRule,
    Help,
    Version,
    Invalid,  // bad arguments: error says why
    History,  // show the recorded runs
    List,     // list the ports and what answers on them
    Check,    // check files and model, send nothing
    Doctor,   // check this machine and the device's port: what would get in an update's way
    SiteSync, // push the runs waiting for the site's history, say how it went
    SiteInit, // create or migrate the site's schema and its roles
};

struct Command {
    Mode mode = Mode::Window;
    std::array<std::string, KIND_COUNT> files; // empty: kind not asked for
    int waitSeconds = 60;
    std::string port; // empty: every port
    std::string error;
    ServiceOptions service;
    SiteOptions site;
    // --set: the manifest of a signed set, whose files are the update's; empty: none.
    std::string setManifest;
    // --key: public key files trusted for this run besides those installed.
    std::vector<std::string> keyFiles;
    // --require-signed: for this run, no file reaches a device unless a trusted set
    // approves it, as the policy file's require-signed = yes does.
    bool requireSigned = false;
};

Command ParseCommandLine(std::span<const char* const> args);
std::string UsageText();
std::string VersionText();
// The kind's option name without the dashes ("firmware").
const char* KindOption(Kind kind);
// Every kind's option, with its dashes, in words: "--firmware, --voice, ... or --wifi";
// `more` follows the kinds' options, before the "or".
std::string KindOptionsInWords(std::span<const char* const> more = {});

} // namespace fwcli
