/*
 * Serialises pushes between processes with a non-blocking flock on a file that stays open from the
 * first try until destruction. Take builds its bounded waiting out of repeated TryTake calls with
 * short pauses between them.
 */
#include "cli/site/site_lock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

namespace fwcli {
namespace {

// How often a wait for the lock looks again: a push of another process takes far longer.
constexpr std::chrono::milliseconds LOOK_AGAIN{50};

} // namespace

SiteLock::SiteLock(std::filesystem::path path) : path_(std::move(path)) {}

SiteLock::~SiteLock() {
    // Closing the descriptor is what lets the lock go; the file itself stays.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool SiteLock::Open() {
    if (fd_ >= 0) {
        return true;
    }
    // A flock belongs to the open file, so a program started from here that inherited the
    // descriptor could keep the lock alive; O_CLOEXEC prevents that. O_NOFOLLOW makes a symbolic
    // link at this path fail.
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        error_ = "cannot open " + path_.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

SiteLock::Outcome SiteLock::TryTake() {
    if (!Open()) {
        return Outcome::Failed;
    }
    int result;
    while ((result = ::flock(fd_, LOCK_EX | LOCK_NB)) < 0 && errno == EINTR) {
    }
    if (result == 0) {
        return Outcome::Taken;
    }
    if (errno == EWOULDBLOCK) {
        return Outcome::Held;
    }
    error_ = "cannot lock " + path_.string() + ": " + std::strerror(errno);
    return Outcome::Failed;
}

SiteLock::Outcome SiteLock::Take(const fwsite::SiteWait& wait) {
    using Clock = std::chrono::steady_clock;
    while (true) {
        const Outcome outcome = TryTake();
        if (outcome != Outcome::Held) {
            return outcome;
        }
        // Rounded up, so 0.3 ms left pauses for 1 ms instead of counting as expired.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(wait.deadline - Clock::now());
        if (left.count() <= 0) {
            return Outcome::Held;
        }
        // The stop descriptor, when there is one, ends the pause at once.
        pollfd stop{wait.stopFd, POLLIN, 0};
        // Without a stop descriptor poll watches nothing and merely sleeps. An interrupted poll
        // returns -1 and leads to another try.
        const int ready = ::poll(&stop, wait.stopFd >= 0 ? 1 : 0,
                                 static_cast<int>(std::min(left, LOOK_AGAIN).count()));
        if (ready > 0) {
            return Outcome::Held;
        }
    }
}

} // namespace fwcli
