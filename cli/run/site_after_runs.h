// The site's push after each recorded run, in the background: the run's result and exit
// status never wait for it. What goes wrong with it is said once per process, on this
// thread, between the lines of the runs: under --json as a site event, else as a line on
// standard error.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "cli/events/run_listener.h"
#include "cli/site/background_push.h"
#include "cli/site/outbox_sync.h"
#include "site/site_config.h"

namespace fwcli {

class SiteAfterRuns final : public RunListener {
public:
    // Listens after the history's recorder: at a result, the run's record is in the outbox.
    SiteAfterRuns(fwsite::SiteConfig site, std::filesystem::path history, bool json);

    void OnConnected(const ConnectedDevice&) override { SayFailure(); }
    void OnFileChecked(const FileCheck&) override {}
    void OnFileStart(Kind, std::uint64_t) override {}
    void OnProgress(const ProgressReport&) override {}
    void OnStatusLine(const std::string&) override {}
    void OnMessage(const std::string&) override {}
    void OnError(const std::string&) override {}
    void OnResult(const RunResult&) override;

    // At the end of the process: the push under way gets its grace, then is abandoned (its
    // runs wait for the next push); what went wrong, said.
    void Finish();

private:
    void Note(const SyncReport& report); // on the push's thread
    void SayFailure();

    bool json_;
    bool said_ = false;
    std::mutex lock_;
    std::optional<SyncReport> failure_; // the latest push's, when it failed
    // Last: it is gone, and tells nothing more, before what it tells to.
    BackgroundPush push_;
};

} // namespace fwcli
