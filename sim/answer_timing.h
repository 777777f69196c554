// How the device's answers meet the line under stress: a random delay before each one and
// multi-byte answers written in random pieces, all drawn from one seed so that a run can
// be replayed.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>
#include <span>

#include "wire.h"

namespace fwsim {

class AnswerTiming {
public:
    AnswerTiming(std::uint32_t seed, std::uint32_t maxDelayMs, bool splitAnswers);

    // The random part of the delay before the next answer: 0 to maxDelayMs.
    std::chrono::milliseconds nextDelay();

    // Writes the answer; with splitting on, the bytes from `splittableFrom` on may be cut
    // into pieces, each its own write with a short pause between, so that the host gets
    // them as separate deliveries. Bytes before it always go out in the first piece.
    void deliver(Wire& wire, std::span<const std::uint8_t> answer, std::size_t splittableFrom = 0);

private:
    std::mt19937 random_;
    std::uint32_t maxDelayMs_;
    bool splitAnswers_;
};

} // namespace fwsim
