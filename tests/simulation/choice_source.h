// Where a simulated world's choices come from: a seed, or the bytes of a fuzzer's input.
// Both give the same answers to the same questions, so a run can be replayed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace fwworld {

class ChoiceSource {
public:
    virtual ~ChoiceSource() = default;
    // A number from 0 to bound - 1 (0 when bound is 0 or 1).
    virtual std::uint64_t below(std::uint64_t bound) = 0;

    std::uint64_t between(std::uint64_t low, std::uint64_t high) {
        return low + below(high - low + 1);
    }
    bool chance(std::uint64_t inThousand) { return below(1000) < inThousand; }
};

// splitmix64: small, fast, and the same on every machine and library.
class SeededChoices final : public ChoiceSource {
public:
    explicit SeededChoices(std::uint64_t seed) : state_(seed) {}
    std::uint64_t below(std::uint64_t bound) override;
    std::uint64_t next();

private:
    std::uint64_t state_;
};

// Reads each answer from the input's next bytes; an exhausted input answers 0.
class InputChoices final : public ChoiceSource {
public:
    explicit InputChoices(std::span<const std::uint8_t> input) : input_(input) {}
    std::uint64_t below(std::uint64_t bound) override;

private:
    std::span<const std::uint8_t> input_;
};

} // namespace fwworld
