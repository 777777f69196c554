// The device's side of the serial line: writing answers and waiting, always ready to give
// up when the device is told to stop. The pseudo-terminal's wire also reads what the host
// sent; the simulator of whole updates puts a wire of its own under virtual time.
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
    virtual ~Wire() = default;

    // One write, so that the host gets the answer in one delivery.
    virtual void send(std::span<const std::uint8_t> bytes) = 0;
    void send(std::uint8_t byte) { send(std::span(&byte, 1)); }

    // Waits without reading the line; returns early when a stop comes.
    virtual void pause(std::chrono::milliseconds duration) = 0;

    virtual bool stopRequested() const = 0;
};

// Where the device's time comes from: the steady clock, or the simulator's virtual one.
class DeviceClock {
public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~DeviceClock() = default;
    virtual time_point now() const = 0;
};

class SteadyDeviceClock final : public DeviceClock {
public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
};

class PtyWire final : public Wire {
public:
    PtyWire(int masterFd, const StopSignal& stop, TrafficLog& log);

    // Everything the host has sent so far; empty when nothing is waiting.
    std::vector<std::uint8_t> receiveAvailable();

    // From now on every write waits for the next 1 ms boundary, as on a full-speed USB
    // link, where the device's bytes leave only when the host polls it once a frame.
    void holdToFrames();

    using Wire::send;
    void send(std::span<const std::uint8_t> bytes) override;
    void pause(std::chrono::milliseconds duration) override;
    bool stopRequested() const override;

private:
    int masterFd_;
    const StopSignal& stop_;
    TrafficLog& log_;
    bool holdToFrames_ = false;
};

} // namespace fwsim
