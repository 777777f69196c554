// One JSON object on one line, built field by field: enough for the events fwload
// prints, with strings escaped so that any path or message stays valid JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fwcli {

class JsonObject {
public:
    JsonObject& Text(std::string_view name, std::string_view value);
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
