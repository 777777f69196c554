#include "cli/run/scripted_update.h"

#include <optional>

#include "cli/events/stop_signals.h"
#include "cli/exit_status.h"
#include "cli/history/history_recorder.h"
#include "cli/ports/port_check.h"
#include "cli/report/human_listener.h"
#include "cli/report/json_events.h"
#include "cli/report/say.h"
#include "cli/run/device_sequence.h"
#include "cli/run/run_files.h"
#include "cli/run/scripted_run.h"
#include "cli/run/site_after_runs.h"
#include "cli/sets/run_trust.h"
#include "cli/site/site_choice.h"

namespace fwcli {
namespace {

// One device: wait for it within --wait, then its run.
Ending UpdateOneDevice(ScriptedRun& run, const Command& command) {
    if (!run.WaitForDevice(std::chrono::seconds(command.waitSeconds))) {
        if (const int signal = StopSignal(); signal != 0) {
            return run.Stopped(signal);
        }
        return run.Fail(EXIT_NO_DEVICE, "no device answered within " +
                                            std::to_string(command.waitSeconds) + " seconds" +
                                            (command.port.empty() ? "" : " on " + command.port));
    }
    return run.RunOnConnected();
}

// The files checked, the port, then the run or runs; the exit status.
int CheckAndRun(const Command& command, const RunTrust& trust, RunListeners& listeners,
                HistoryRecorder* history) {
    // Files are checked before anything waits for a device.
    InstallStopSignals();
    RunFiles files = CheckRunFiles(command, trust, history, listeners);
    const bool sends = command.mode == Mode::Update;
    if (files.refusal) {
        listeners.OnResult(MakeResult(files.status, *files.refusal, sends));
        return files.status;
    }
    if (command.service.filesOnly) {
        // No port is opened: another process may be updating the device on it.
        listeners.OnResult(MakeResult(EXIT_UPDATED, "", false));
        return EXIT_UPDATED;
    }
    if (const auto problem = CheckPort(command.port)) {
        if (!problem->mayAppear) {
            listeners.OnError(problem->text);
            listeners.OnResult(MakeResult(EXIT_BAD_ARGUMENTS, problem->text, sends));
            return EXIT_BAD_ARGUMENTS;
        }
        // A note, not an event: the run goes on as asked.
        Say(problem->text + " yet; " +
            (command.service.repeat
                 ? std::string("waiting for it")
                 : "waiting up to " + std::to_string(command.waitSeconds) + " seconds for it"));
    }
    ScriptedRun run(command, trust, listeners, history, std::move(files));
    if (!run.Open()) {
        return run.Report({EXIT_DOWNLOAD_FAILED, "cannot create the updater's dialog"});
    }
    if (command.service.repeat) {
        return UpdateDeviceAfterDevice(run, command.service.json);
    }
    return run.Report(UpdateOneDevice(run, command));
}

// The site the runs' records go to, when one is configured; a site refused is said and
// the runs go on without it.
std::optional<fwsite::SiteConfig> SiteOfRuns(const Command& command) {
    SiteChoice choice = ChooseSite(command);
    for (const std::string& warning : choice.warnings) {
        Say(warning);
    }
    if (choice.error) {
        Say(*choice.error + "; the runs are recorded here only");
    }
    return std::move(choice.config);
}

} // namespace

int RunScripted(const Command& command) {
    // The policy and the keys, said before anything else: they decide what may be sent.
    const RunTrust trust = LoadRunTrust(command);
    for (const std::string& warning : trust.warnings) {
        Say(warning);
    }
    HumanListener human(command.mode, command.service.filesOnly, trust.check);
    JsonEvents json(command.port, command.mode, command.service.filesOnly, trust.check);
    RunListeners listeners;
    listeners.Add(command.service.json ? static_cast<RunListener*>(&json) : &human);

    // Probes and checks send nothing: only updates go into the history, and from there to
    // the site, when there is one, after each run.
    std::optional<HistoryStore> store;
    std::optional<HistoryRecorder> history;
    std::optional<SiteAfterRuns> site;
    if (command.mode == Mode::Update && !command.service.noHistory) {
        const std::optional<fwsite::SiteConfig> config = SiteOfRuns(command);
        store.emplace(DefaultHistoryPath());
        history.emplace(*store, command.port, config ? config->bench : std::string());
        listeners.Add(&*history);
        if (config) {
            site.emplace(*config, store->Path(), command.service.json);
            listeners.Add(&*site);
        }
    }
    const int status = CheckAndRun(command, trust, listeners, history ? &*history : nullptr);
    if (site) {
        site->Finish();
    }
    return status;
}

} // namespace fwcli
