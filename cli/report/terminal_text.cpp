#include "cli/report/terminal_text.h"

#include <cstdint>

namespace fwcli {
namespace {

void AppendEscaped(std::string& out, std::uint8_t byte) {
    constexpr char HEX[] = "0123456789abcdef";
    out += "\\x";
    out += HEX[byte >> 4];
    out += HEX[byte & 0x0F];
}

// The length of the well-formed UTF-8 sequence at the start of `text` (1 to 4), with its
// code point; 0 when its first byte begins none.
std::size_t SequenceAt(std::string_view text, char32_t& codePoint) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    std::size_t length = 0;
    // The range of the second byte, narrower than 80..BF where a wider one would allow an
    // overlong form, a surrogate or a code point past U+10FFFF.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    codePoint = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        codePoint = codePoint << 6 | (byte(i) & 0x3F);
    }
    return length;
}

bool IsControl(char32_t codePoint) {
    return codePoint < 0x20 || (codePoint >= 0x7F && codePoint <= 0x9F);
}

} // namespace

std::string TerminalText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        std::size_t length = SequenceAt(text, codePoint);
        if (length == 0 || IsControl(codePoint)) {
            // A control byte by byte; of a broken sequence its first byte alone, and what
            // follows is looked at anew.
            length = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < length; ++i) {
                AppendEscaped(out, static_cast<std::uint8_t>(text[i]));
            }
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string TerminalLines(std::string_view text, std::string_view indent) {
    std::string out;
    for (;;) {
        const std::size_t end = text.find('\n');
        out += TerminalText(text.substr(0, end));
        if (end == std::string_view::npos) {
            return out;
        }
        out += '\n';
        out += indent;
        text.remove_prefix(end + 1);
    }
}

} // namespace fwcli
