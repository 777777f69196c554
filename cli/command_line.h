// The fwload command's arguments: which front end runs, and what it is asked to do.
#pragma once

#include <array>
#include <span>
#include <string>

#include "cli/service_options.h"

namespace fwcli {

// Update kinds in the order the dialog sends them.
enum Kind { FIRMWARE, VOICE, DATABASE, RADAR, WIFI, KIND_COUNT };

enum class Mode {
    Window, // no arguments, or --port only
    Update, // a scripted update
    Probe,  // wait for a device, say its port and model
    // wait for a device, print a udev rule for its USB ids
    UdevRule,
    Help,
    Version,
    Invalid, // bad arguments: error says why
    History, // show the recorded runs
    List,    // list the ports and what answers on them
    Check,   // check files and model, send nothing
};

struct Command {
    Mode mode = Mode::Window;
    std::array<std::string, KIND_COUNT> files; // empty: kind not asked for
    int waitSeconds = 60;
    std::string port; // empty: every port
    std::string error;
    ServiceOptions service;
};

Command ParseCommandLine(std::span<const char* const> args);
std::string UsageText();
std::string VersionText();
// The kind's option name without the dashes ("firmware").
const char* KindOption(Kind kind);

} // namespace fwcli
