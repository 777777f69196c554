// The device's side of the serial line: reading what the host sent, writing answers,
// and waiting, always ready to give up when the device is told to stop.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <vector>

#include "stop_signal.h"
#include "traffic_log.h"

namespace fwsim {

class Wire {
public:
    Wire(int masterFd, const StopSignal& stop, TrafficLog& log);

    // Everything the host has sent so far; empty when nothing is waiting.
    std::vector<std::uint8_t> receiveAvailable();

    // From now on every write waits for the next 1 ms boundary, as on a full-speed USB
    // link, where the device's bytes leave only when the host polls it once a frame.
    void holdToFrames();

    // One write, so that the host gets the answer in one delivery.
    void send(std::span<const std::uint8_t> bytes);
    void send(std::uint8_t byte) { send(std::span(&byte, 1)); }

    // Waits without reading the line; returns early when a stop comes.
    void pause(std::chrono::milliseconds duration);

    bool stopRequested() const { return stop_.raised(); }

private:
    int masterFd_;
    const StopSignal& stop_;
    TrafficLog& log_;
    bool holdToFrames_ = false;
};

} // namespace fwsim
