// Where in a transfer the device is told to disappear: on receiving the request of that
// step, before answering it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwsim {

struct VanishStep {
    enum class At { Nowhere, Opening, Geometry, Range, Start, Packet, Checksum };
    At at = At::Nowhere;
    std::uint32_t number = 0; // the packet's number, from 1 (Packet and Checksum only)
};

// "open", "geometry", "range", "e", "packet:N" or "checksum:N" (N from 1).
std::optional<VanishStep> parseVanishStep(std::string_view text);
std::string describe(const VanishStep& step);

} // namespace fwsim
