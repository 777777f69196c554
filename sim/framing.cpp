#include "framing.h"

namespace fwsim {
namespace {

// Could a command start here, as far as the bytes received so far tell?
bool commandMayStartAt(std::span<const std::uint8_t> bytes, std::size_t at) {
    const auto tail = bytes.subspan(at);
    return (tail.size() < 2 || tail[1] == 0x00) && (tail.size() < 3 || tail[2] == 0x0D);
}

} // namespace

CommandSearch findCommand(std::span<const std::uint8_t> bytes) {
    CommandSearch result;
    while (result.garbled < bytes.size() && !commandMayStartAt(bytes, result.garbled)) {
        ++result.garbled;
    }
    if (bytes.size() - result.garbled >= kCommandSize) {
        result.letter = bytes[result.garbled];
    }
    return result;
}

} // namespace fwsim
