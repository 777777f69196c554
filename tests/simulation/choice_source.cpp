#include "choice_source.h"

namespace fwworld {

std::uint64_t SeededChoices::next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint64_t SeededChoices::below(std::uint64_t bound) {
    return bound <= 1 ? 0 : next() % bound;
}

std::uint64_t InputChoices::below(std::uint64_t bound) {
    if (bound <= 1) {
        return 0;
    }
    // As many bytes as the bound needs, little-endian.
    std::uint64_t value = 0;
    int shift = 0;
    for (std::uint64_t range = bound - 1; range != 0 && !input_.empty(); range >>= 8) {
        value |= std::uint64_t(input_.front()) << shift;
        input_ = input_.subspan(1);
        shift += 8;
    }
    return value % bound;
}

} // namespace fwworld
