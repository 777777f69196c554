#include "cli/report/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "text/utf.h"

namespace fwcli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    // JSON is text: a byte that is no part of valid UTF-8 (in a file name, say) is written
    // as U+FFFD.
    for (const char c : win32::ValidUtf8(text)) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

void JsonObject::Name(std::string_view name) {
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += JsonString(name);
    text_ += ':';
}

JsonObject& JsonObject::Text(std::string_view name, std::string_view value) {
    Name(name);
    text_ += JsonString(value);
    return *this;
}

JsonObject& JsonObject::Path(std::string_view name, std::string_view path) {
    Text(name, path);
    if (!win32::IsValidUtf8(path)) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string hex;
        for (const unsigned char byte : path) {
            hex += DIGITS[byte >> 4];
            hex += DIGITS[byte & 0xF];
        }
        Name(std::string(name) + "_hex");
        text_ += "\"" + hex + "\"";
    }
    return *this;
}

JsonObject& JsonObject::Maybe(std::string_view name, const std::optional<std::string>& value) {
    Name(name);
    text_ += value ? JsonString(*value) : "null";
    return *this;
}

// Numbers are written with std::to_chars, which never follows the locale: under one that
// writes 1,5 the process's printf would split a number in two.
JsonObject& JsonObject::Number(std::string_view name, std::int64_t value) {
    Name(name);
    char number[24];
    const auto written = std::to_chars(std::begin(number), std::end(number), value);
    text_.append(number, written.ptr);
    return *this;
}

JsonObject& JsonObject::Number(std::string_view name, double value) {
    Name(name);
    if (!std::isfinite(value)) {
        text_ += "0";
        return *this;
    }
    char number[400]; // the longest double with one decimal, its sign and its point
    const auto written =
        std::to_chars(std::begin(number), std::end(number), value, std::chars_format::fixed, 1);
    text_.append(number, written.ptr);
    return *this;
}

JsonObject& JsonObject::Bool(std::string_view name, bool value) {
    Name(name);
    text_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Raw(std::string_view name, std::string_view json) {
    Name(name);
    text_ += json;
    return *this;
}

} // namespace fwcli
