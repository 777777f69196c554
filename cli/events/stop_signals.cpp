#include "cli/events/stop_signals.h"

#include <csignal>
#include <initializer_list>

namespace fwcli {
namespace {

volatile std::sig_atomic_t g_stopSignal = 0;

void NoteStop(int signal) {
    g_stopSignal = signal;
}

} // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = NoteStop;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGHUP, SIGTERM}) {
        // A signal that whoever started us ignores stays ignored (`nohup fwload ... &`, a
        // background job of a script): they asked for the run to outlive it.
        struct sigaction inherited {};
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) {
            continue;
        }
        sigaction(signal, &action, nullptr);
    }
    // A reader that went away (`fwload ... | head`) must not cut an update short: writes
    // to it fail instead, and the device is written on.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int StopSignal() {
    return g_stopSignal;
}

} // namespace fwcli
