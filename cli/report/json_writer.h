// One JSON object on one line, built field by field: enough for the events fwload
// prints, with strings escaped so that any path or message stays valid JSON, and UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwcli {

class JsonObject {
public:
    JsonObject& Text(std::string_view name, std::string_view value);
    // A path is bytes: written as text (each byte that is not UTF-8 as U+FFFD), and when
    // it is not UTF-8 all its bytes again in lower-case hex, under name + "_hex".
    JsonObject& Path(std::string_view name, std::string_view path);
    // null when there is no value.
    JsonObject& Maybe(std::string_view name, const std::optional<std::string>& value);
    JsonObject& Number(std::string_view name, std::int64_t value);
    JsonObject& Number(std::string_view name, double value);
    JsonObject& Bool(std::string_view name, bool value);
    // A value already written as JSON (an object or an array).
    JsonObject& Raw(std::string_view name, std::string_view json);
    std::string Str() const { return text_ + "}"; }

private:
    void Name(std::string_view name);
    std::string text_ = "{";
};

std::string JsonString(std::string_view text);

} // namespace fwcli
