// fwload-sim: a simulated bootloader of the GPS device on a pseudo-terminal, listed in
// the serial-port map file that the updater reads. It is plugged in while it runs.
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <poll.h>

#include "bootloader.h"
#include "options.h"
#include "port_map.h"
#include "pseudo_terminal.h"
#include "stop_signal.h"
#include "traffic_log.h"
#include "transfer_record.h"
#include "wire.h"

namespace {

using namespace fwsim;

int pollTimeoutMs(const Bootloader& bootloader) {
    const auto deadline = bootloader.rawDataDeadline();
    if (!deadline) {
        return -1;
    }
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - Bootloader::Clock::now());
    return int(std::max<long long>(left.count(), 0));
}

// Serves the host until a stop signal or the device's own vanishing.
void serve(PseudoTerminal& terminal, const StopSignal& stop, PtyWire& wire, Bootloader& bootloader,
           TrafficLog& log) {
    for (;;) {
        std::array<pollfd, 2> waits{pollfd{terminal.masterFd(), POLLIN, 0},
                                    pollfd{stop.fd(), POLLIN, 0}};
        if (::poll(waits.data(), waits.size(), pollTimeoutMs(bootloader)) < 0) {
            continue; // EINTR: the stop descriptor tells the rest
        }
        if ((waits[1].revents & POLLIN) != 0) {
            log.event("stop on signal " + std::to_string(stop.signalNumber()));
            return;
        }
        if ((waits[0].revents & POLLIN) != 0) {
            bootloader.receive(wire.receiveAvailable());
        } else if ((waits[0].revents & (POLLHUP | POLLERR)) != 0) {
            // Cannot happen while we hold the slave open; never spin on it.
            wire.pause(std::chrono::milliseconds(100));
        }
        bootloader.checkRawDataDeadline(Bootloader::Clock::now());
        if (bootloader.vanishing()) {
            return;
        }
    }
}

int run(const Options& options) {
    StopSignal stop;
    TrafficLog log(options.logPath);
    TransferRecorder recorder(options.outDir);
    PseudoTerminal terminal;
    PortMapEntry entry(options.mapPath, options.portName, terminal.slavePath());
    log.event("ready " + terminal.slavePath());
    std::printf("READY %s\n", terminal.slavePath().c_str());
    std::fflush(stdout);

    PtyWire wire(terminal.masterFd(), stop, log);
    if (options.usbFrames) {
        wire.holdToFrames();
    }
    const SteadyDeviceClock clock;
    Bootloader bootloader(options, wire, clock, log, recorder);
    serve(terminal, stop, wire, bootloader, log);

    // Unplugged: the port leaves the map first, then the line goes dead.
    bootloader.shutDown();
    entry.remove();
    terminal.close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const auto commandLine =
        fwsim::parseCommandLine(std::span<const char* const>(argv + 1, std::size_t(argc - 1)));
    switch (commandLine.outcome) {
    case fwsim::CommandLineOutcome::ShowHelp:
        std::fputs(fwsim::usageText().c_str(), stdout);
        return 0;
    case fwsim::CommandLineOutcome::Invalid:
        std::fprintf(stderr, "fwload-sim: %s\nTry 'fwload-sim --help'.\n",
                     commandLine.error.c_str());
        return 2;
    case fwsim::CommandLineOutcome::Run:
        break;
    }
    try {
        return run(commandLine.options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fwload-sim: %s\n", error.what());
        return 1;
    }
}
