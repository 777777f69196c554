#include "cli/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>

namespace fwcli {

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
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
                // Bytes above 0x7F pass as they are: paths and texts are UTF-8.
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
