/*
 * Makes bytes fit for the site's text columns and for one-line messages, and turns bytes into hex
 * and back. A push sends SiteText's form of a name and adds HexOf's only when the two differ;
 * reading restores the exact name with BytesOfHex.
 */
#include "site/site_text.h"

#include "text/utf.h"

namespace fwsite {

std::string SiteText(std::string_view bytes) {
    const std::string valid = win32::ValidUtf8(bytes);
    if (valid.find('\0') == std::string::npos) {
        return valid;
    }
    // NUL is valid UTF-8, but PostgreSQL's text cannot hold it, so U+FFFD takes its place.
    std::string text;
    for (const char c : valid) {
        text += c == '\0' ? std::string_view("\xEF\xBF\xBD") : std::string_view(&c, 1);
    }
    return text;
}

std::string OneLine(std::string_view message) {
    std::string line;
    bool space = false;
    for (const char c : message) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            space = true;
            continue;
        }
        // A space is written only before a following character, so " a\r\n b " becomes "a b".
        if (space && !line.empty()) {
            line += ' ';
        }
        space = false;
        line += c;
    }
    return line;
}

std::string HexOf(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // A negative char would index outside DIGITS.
        const auto byte = static_cast<unsigned char>(c);
        hex += DIGITS[byte >> 4];
        hex += DIGITS[byte & 0x0F];
    }
    return hex;
}

std::string BytesOfHex(std::string_view hex) {
    const auto value = [](char c) {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    // Odd length or a bad digit gives an empty string, not a partial one.
    if (hex.size() % 2 != 0) {
        return {};
    }
    std::string bytes;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = value(hex[i]);
        const int low = value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return {};
        }
        bytes += static_cast<char>(high << 4 | low);
    }
    return bytes;
}

} // namespace fwsite
