// The options for service benches and scripts: JSON output, the history, the port list,
// checking without sending, updating device after device, and the pre-flight doctor.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace fwcli {

struct ServiceOptions {
    bool json = false;      // JSON Lines on standard output
    bool noHistory = false; // do not record this run
    bool history = false;   // show the history
    int limit = 0;          // of --history; 0: every record
    bool limitGiven = false;
    bool list = false;      // list the ports and what answers on them
    bool check = false;     // check the files and the model, send nothing
    bool filesOnly = false; // with --check: the files alone, no device waited for
    bool repeat = false;    // device after device
    bool doctor = false;    // check this machine and the device's port before an update
};

enum class OptionTaken { No, Yes, Error };

// Takes args[i] (and its value, advancing i) when it is one of these options.
OptionTaken TakeServiceOption(std::span<const char* const> args, std::size_t& i,
                              ServiceOptions& options, std::string& error);

// Which of them are given, for the messages of options that do not go together.
std::string ServiceModeNames(const ServiceOptions& options);

struct Command;
// Sets the command's mode when one of these options chose it; the problem when the
// options do not go together. `anyFile`: a kind's file or a set (--set) was given.
std::optional<std::string> ChooseServiceMode(Command& command, bool probe, bool anyFile,
                                             bool waitGiven);

} // namespace fwcli
