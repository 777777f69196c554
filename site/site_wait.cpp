#include "site/site_wait.h"

namespace fwsite {

SiteWait WaitFor(std::chrono::milliseconds timeout, int stopFd) {
    return SiteWait{std::chrono::steady_clock::now() + timeout, stopFd};
}

} // namespace fwsite
