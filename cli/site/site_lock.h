// The history's site lock: an exclusive flock on "<history>.site-lock", so that one process
// at a time pushes a history's outbox. It is let go when the lock is destroyed, or when
// the process ends however it ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "site/site_wait.h"

namespace fwcli {

class SiteLock {
public:
    explicit SiteLock(std::filesystem::path path);
    ~SiteLock();
    SiteLock(const SiteLock&) = delete;
    SiteLock& operator=(const SiteLock&) = delete;

    enum class Outcome { Taken, Held, Failed };
    // Once, without waiting: Held when another holds it.
    Outcome TryTake();
    // Until it is taken, the wait's deadline passes or its stop comes (Held then), looking
    // again now and then: waiting never spins.
    Outcome Take(const fwsite::SiteWait& wait);
    // Why the lock's file could not be opened or locked, after Failed.
    const std::string& Error() const { return error_; }

private:
    bool Open();

    std::filesystem::path path_;
    int fd_ = -1;
    std::string error_;
};

} // namespace fwcli
