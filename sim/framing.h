// Finding the host's three-byte commands (letter, 0x00, 0x0D) in the bytes received,
// which may come in pieces, several together, or garbled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace fwsim {

struct CommandSearch {
    // Bytes at the front that can belong to no command; they are dropped.
    std::size_t garbled = 0;
    // The letter of the complete command that follows them; empty while the
    // command is still arriving (or nothing follows).
    std::optional<std::uint8_t> letter;
};

CommandSearch findCommand(std::span<const std::uint8_t> bytes);

constexpr std::size_t kCommandSize = 3;

} // namespace fwsim
