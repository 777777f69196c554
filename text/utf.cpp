#include "text/utf.h"

#include <optional>

namespace win32 {
namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

void AppendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t code) {
    if (code < 0x10000) {
        out += static_cast<char16_t>(code);
    } else {
        code -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (code >> 10));
        out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[pos] and advances pos past it; nullopt for a byte
// that starts no valid sequence (an overlong form, a surrogate, a code above U+10FFFF, a
// sequence cut short), which advances pos by that one byte only.
std::optional<char32_t> DecodeUtf8(std::string_view text, std::size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    // Lead byte pattern, the bits it carries, the sequence length, the smallest code
    // that needs this length.
    struct Form {
        unsigned char mask, pattern, payload;
        std::size_t length;
        char32_t smallest;
    };
    static constexpr Form FORMS[] = {
        {0xE0, 0xC0, 0x1F, 2, 0x80},
        {0xF0, 0xE0, 0x0F, 3, 0x800},
        {0xF8, 0xF0, 0x07, 4, 0x10000},
    };
    const Form* form = nullptr;
    for (const Form& candidate : FORMS) {
        if ((lead & candidate.mask) == candidate.pattern) {
            form = &candidate;
        }
    }
    if (form == nullptr || pos + form->length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    char32_t code = lead & form->payload;
    for (std::size_t i = 1; i < form->length; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    if (code < form->smallest || code > 0x10FFFF || IsHighSurrogate(code) || IsLowSurrogate(code)) {
        ++pos;
        return std::nullopt;
    }
    pos += form->length;
    return code;
}

// The code point at text[i], a surrogate pair joined (i then moves past its second
// half); a lone surrogate as it is.
char32_t DecodeUtf16(std::u16string_view text, std::size_t& i) {
    char32_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
        unit = 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
        ++i;
    }
    return unit;
}

// The lone surrogates that stand for bytes: U+DC00 + byte, for the bytes that can be
// part of no valid sequence on their own (0x80..0xFF).
constexpr char32_t ESCAPE_BASE = 0xDC00;
constexpr char32_t FIRST_ESCAPE = ESCAPE_BASE + 0x80;
constexpr char32_t LAST_ESCAPE = ESCAPE_BASE + 0xFF;

} // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t code = DecodeUtf16(text, i);
        AppendUtf8(out, IsHighSurrogate(code) || IsLowSurrogate(code) ? REPLACEMENT : code);
    }
    return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        AppendUtf16(out, DecodeUtf8(text, pos).value_or(REPLACEMENT));
    }
    return out;
}

std::u16string PathBytesToUtf16(std::string_view bytes) {
    std::u16string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[pos]);
        const std::optional<char32_t> code = DecodeUtf8(bytes, pos);
        AppendUtf16(out, code ? *code : ESCAPE_BASE + byte);
    }
    return out;
}

std::string Utf16ToPathBytes(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t code = DecodeUtf16(text, i);
        if (code >= FIRST_ESCAPE && code <= LAST_ESCAPE) {
            out += static_cast<char>(code - ESCAPE_BASE);
        } else {
            AppendUtf8(out, IsHighSurrogate(code) || IsLowSurrogate(code) ? REPLACEMENT : code);
        }
    }
    return out;
}

bool IsValidUtf8(std::string_view bytes) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        if (!DecodeUtf8(bytes, pos)) {
            return false;
        }
    }
    return true;
}

std::string ValidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        const std::size_t start = pos;
        if (DecodeUtf8(bytes, pos)) {
            out.append(bytes.substr(start, pos - start));
        } else {
            AppendUtf8(out, REPLACEMENT);
        }
    }
    return out;
}

} // namespace win32
