// How long a talk with the site may take, and how a caller ends it early: every call that
// waits on the server gives up at the deadline, or as soon as stopFd becomes readable.
#pragma once

#include <chrono>

namespace fwsite {

struct SiteWait {
    std::chrono::steady_clock::time_point deadline;
    // Readable (a pipe written to, an eventfd signalled): stop now. -1: no such descriptor.
    int stopFd = -1;
};

// A wait that ends `timeout` from now, or when stopFd becomes readable.
SiteWait WaitFor(std::chrono::milliseconds timeout, int stopFd = -1);

} // namespace fwsite
