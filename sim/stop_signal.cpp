#include "stop_signal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace fwsim {
namespace {

int g_wakeFd = -1;
volatile std::sig_atomic_t g_signal = 0;

extern "C" void onStopSignal(int signal) {
    const int savedErrno = errno;
    g_signal = signal;
    const char byte = 1;
    // A full pipe already wakes the reader; nothing to do on failure.
    [[maybe_unused]] const auto ignored = ::write(g_wakeFd, &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignal::StopSignal() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    readFd_ = fds[0];
    g_wakeFd = fds[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A reader of our stdout that went away must not kill the device.
    std::signal(SIGPIPE, SIG_IGN);
}

bool StopSignal::raised() const {
    pollfd entry{readFd_, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0;
}

int StopSignal::signalNumber() const {
    return g_signal;
}

} // namespace fwsim
