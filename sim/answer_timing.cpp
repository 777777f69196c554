#include "answer_timing.h"

#include <algorithm>
#include <vector>

namespace fwsim {
namespace {

// Long enough for the host to read one piece before the next is written, short against
// every reply limit.
constexpr std::uint32_t kMaxPiecePauseMs = 5;

} // namespace

AnswerTiming::AnswerTiming(std::uint32_t seed, std::uint32_t maxDelayMs, bool splitAnswers)
    : random_(seed), maxDelayMs_(maxDelayMs), splitAnswers_(splitAnswers) {}

std::chrono::milliseconds AnswerTiming::nextDelay() {
    if (maxDelayMs_ == 0) {
        return std::chrono::milliseconds(0);
    }
    return std::chrono::milliseconds(
        std::uniform_int_distribution<std::uint32_t>(0, maxDelayMs_)(random_));
}

void AnswerTiming::deliver(Wire& wire, std::span<const std::uint8_t> answer,
                           std::size_t splittableFrom) {
    // A cut can fall after any byte from splittableFrom on, but not after the last.
    const std::size_t cutPlaces = answer.size() > std::max<std::size_t>(splittableFrom, 1)
                                      ? answer.size() - std::max<std::size_t>(splittableFrom, 1)
                                      : 0;
    if (!splitAnswers_ || cutPlaces == 0) {
        wire.send(answer);
        return;
    }
    std::vector<std::size_t> cuts;
    const std::size_t firstCut = std::max<std::size_t>(splittableFrom, 1);
    for (std::size_t at = firstCut; at < answer.size(); ++at) {
        if (std::bernoulli_distribution(0.5)(random_)) {
            cuts.push_back(at);
        }
    }
    cuts.push_back(answer.size());
    std::size_t from = 0;
    for (const std::size_t cut : cuts) {
        if (from > 0) {
            wire.pause(std::chrono::milliseconds(
                std::uniform_int_distribution<std::uint32_t>(1, kMaxPiecePauseMs)(random_)));
        }
        wire.send(answer.subspan(from, cut - from));
        from = cut;
    }
}

} // namespace fwsim
