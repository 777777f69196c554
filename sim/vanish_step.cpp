/*
 * Turns the name of a step into a VanishStep and back, with both directions reading the same
 * table, so what describe writes for a parsed step parseVanishStep takes again. Nowhere has no
 * entry: it cannot be asked for by name, and describe falls through to its last line for it.
 */
#include "vanish_step.h"

#include <array>
#include <charconv>
#include <utility>

namespace fwsim {
namespace {

constexpr std::array kStepNames{
    std::pair{VanishStep::At::Opening, std::string_view("open")},
    std::pair{VanishStep::At::Geometry, std::string_view("geometry")},
    std::pair{VanishStep::At::Range, std::string_view("range")},
    std::pair{VanishStep::At::Start, std::string_view("e")},
    std::pair{VanishStep::At::Packet, std::string_view("packet")},
    std::pair{VanishStep::At::Checksum, std::string_view("checksum")},
};

bool numbered(VanishStep::At at) {
    return at == VanishStep::At::Packet || at == VanishStep::At::Checksum;
}

} // namespace

std::optional<VanishStep> parseVanishStep(std::string_view text) {
    const auto colon = text.find(':');
    // Without a colon find gives npos, and substr then takes the whole text as the name.
    const auto name = text.substr(0, colon);
    for (const auto& [at, stepName] : kStepNames) {
        if (stepName != name) {
            continue;
        }
        if (!numbered(at)) {
            return colon == text.npos ? std::optional(VanishStep{at, 0}) : std::nullopt;
        }
        if (colon == text.npos) {
            return std::nullopt;
        }
        const auto digits = text.substr(colon + 1);
        std::uint32_t number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // from_chars stops at the first character that is no digit, so "packet:12x" leaves end
        // short of the text's end and is refused; a number too big for 32 bits comes back as an
        // error.
        if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() ||
            number == 0) {
            return std::nullopt;
        }
        return VanishStep{at, number};
    }
    return std::nullopt;
}

std::string describe(const VanishStep& step) {
    for (const auto& [at, name] : kStepNames) {
        if (at == step.at) {
            return numbered(at) ? std::string(name) + ":" + std::to_string(step.number)
                                : std::string(name);
        }
    }
    return "nowhere";
}

} // namespace fwsim
