// The site push after each run, on a thread of its own: a run's result and exit status
// never wait for it. Each Kick() asks for one more push of what waits in the history's
// outbox (kicks that come while one is under way make one push more, not one each); at
// the end, Finish gives the push under way a grace and then stops it, which drops its
// connection: the server rolls back and the runs stay waiting for the next push.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "cli/site/outbox_sync.h"
#include "site/site_config.h"

namespace fwcli {

class BackgroundPush {
public:
    // `onReport`: each push's report, called on the push's thread, never once Finish has
    // returned; it must not call back into this object.
    BackgroundPush(fwsite::SiteConfig site, std::filesystem::path history,
                   std::function<void(const SyncReport&)> onReport);
    ~BackgroundPush(); // Finish(0)
    BackgroundPush(const BackgroundPush&) = delete;
    BackgroundPush& operator=(const BackgroundPush&) = delete;

    // A run was recorded: push soon. Nothing once Finish has begun.
    void Kick();
    // Lets a push asked for or under way end within `grace`, then stops it. Returns once
    // the thread has ended, or, should it be caught where no stop reaches it (a host name
    // being looked up), soon after the grace without it.
    void Finish(std::chrono::milliseconds grace);

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace fwcli
