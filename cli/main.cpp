// fwload's entry point: the window without arguments (or with --port only), the shell
// front end for everything else (updates, --probe, --check, --list, --history, --udev-rule,
// --doctor, the site's commands).
#include <cstdio>
#include <memory>
#include <span>

#include "cli/args/command_line.h"
#include "cli/doctor/doctor.h"
#include "cli/exit_status.h"
#include "cli/history/history_view.h"
#include "cli/ports/port_list.h"
#include "cli/run/scripted_update.h"
#include "cli/site/site_choice.h"
#include "cli/site/site_commands.h"
#include "cli/window/window_admission.h"
#include "platform/afx/front_ends.h"
#include "platform/linux/serialcomm_map.h"

int main(int argc, char** argv) {
    using namespace fwcli;
    // Before any thread, and before the window or a child could inherit it: the site's
    // password comes only from libpq's password and service files.
    ForgetPasswordFromEnvironment();
    const Command command = ParseCommandLine(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
    switch (command.mode) {
    case Mode::Help:
        std::fputs(UsageText().c_str(), stdout);
        return EXIT_UPDATED;
    case Mode::Version:
        std::fputs(VersionText().c_str(), stdout);
        return EXIT_UPDATED;
    case Mode::Invalid:
        std::fprintf(stderr, "fwload: %s\nTry 'fwload --help'.\n", command.error.c_str());
        return EXIT_BAD_ARGUMENTS;
    case Mode::Window: {
        fwlinux::SetSerialPortFilter(command.port);
        // Under the policy on signed sets, a picked file is sent only when a trusted set
        // approves it.
        const std::unique_ptr<FileAdmission> admission = WindowAdmission(command);
        SetFileAdmission(admission.get());
        const int status = afx::RunWindowedApplication(argc, argv);
        SetFileAdmission(nullptr);
        return status;
    }
    case Mode::History:
        return command.site.given ? ShowSiteHistory(command) : ShowHistory(command);
    case Mode::List:
        return afx::RunOffscreen(argc, argv, [&command] { return ListPorts(command); });
    case Mode::Doctor:
        return afx::RunOffscreen(argc, argv, [&command] { return RunDoctor(command); });
    case Mode::SiteSync:
        return RunSiteSync(command);
    case Mode::SiteInit:
        return RunSiteInit(command);
    case Mode::Update:
    case Mode::Probe:
    case Mode::Check:
    case Mode::UdevRule:
        fwlinux::SetSerialPortFilter(command.port);
        return afx::RunOffscreen(argc, argv, [&command] { return RunScripted(command); });
    }
    return EXIT_BAD_ARGUMENTS;
}
