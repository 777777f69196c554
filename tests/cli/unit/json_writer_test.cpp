// What fwload writes as JSON: strings escaped so that any name or message stays one valid
// JSON string of valid UTF-8, paths with their exact bytes beside them, and numbers that never
// follow the locale.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>

#include "cli/report/json_writer.h"
#include "text/utf.h"

namespace {

using fwcli::JsonObject;
using fwcli::JsonString;

const std::string FFFD = "\xEF\xBF\xBD";

struct StringCase {
    const char* what;
    std::string text;
    std::string json;
};

const StringCase kStringCases[] = {
    {"empty", "", "\"\""},
    {"plain", "PX41DN.EFM", "\"PX41DN.EFM\""},
    {"a quote and a backslash", "q\"uote\\it", "\"q\\\"uote\\\\it\""},
    {"line feed, carriage return, tab", "a\nb\rc\td", "\"a\\nb\\rc\\td\""},
    {"other controls as \\u", "\x01\x1b[31m\x1f", "\"\\u0001\\u001b[31m\\u001f\""},
    {"NUL inside", std::string("a\0b", 3), "\"a\\u0000b\""},
    {"DEL and a slash need no escape", "a\x7f/b", "\"a\x7f/b\""},
    {"characters beyond ASCII as they are", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
     "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
    {"a byte never in UTF-8", "fw-\xE9.EFM", "\"fw-" + FFFD + ".EFM\""},
    {"each byte of a broken sequence", "\xC0\xAF", "\"" + FFFD + FFFD + "\""},
    {"a sequence cut short by a quote", "\xE2\x82\"", "\"" + FFFD + FFFD + "\\\"\""},
    {"a surrogate", "\xED\xA0\x80", "\"" + FFFD + FFFD + FFFD + "\""},
    {"a sequence cut short by the end", "a\xF0\x9F\x98", "\"a" + FFFD + FFFD + FFFD + "\""},
};

TEST(JsonString, EscapesWhatJsonMustAndReplacesWhatIsNotUtf8) {
    for (const StringCase& c : kStringCases) {
        EXPECT_EQ(JsonString(c.text), c.json) << c.what;
    }
}

// Whatever the bytes: one JSON string, of valid UTF-8, with no raw control character and no
// quote that ends it early. Seeded, so that a failure can be replayed.
TEST(JsonString, AnyBytesGiveOneValidString) {
    std::mt19937 random(20231216);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 5000; ++round) {
        std::string text(static_cast<std::size_t>(length(random)), '\0');
        for (char& c : text) {
            c = static_cast<char>(byte(random));
        }
        const std::string json = JsonString(text);
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(win32::IsValidUtf8(json)) << json;
        ASSERT_GE(json.size(), 2U);
        ASSERT_EQ(json.front(), '"');
        ASSERT_EQ(json.back(), '"');
        for (std::size_t i = 1; i + 1 < json.size(); ++i) {
            const auto c = static_cast<unsigned char>(json[i]);
            ASSERT_GE(c, 0x20) << "a raw control at " << i << " of " << json;
            if (c == '\\') {
                ++i; // the escaped character; \uXXXX is ASCII throughout
                ASSERT_LT(i + 1, json.size()) << "a backslash that escapes the closing quote";
            } else {
                ASSERT_NE(c, '"') << "a quote that ends the string at " << i << " of " << json;
            }
        }
    }
}

TEST(JsonObject, FieldsInTheOrderWrittenNamesEscapedToo) {
    EXPECT_EQ(JsonObject().Str(), "{}");
    EXPECT_EQ(JsonObject()
                  .Text("event", "result")
                  .Maybe("port", std::nullopt)
                  .Maybe("serial", std::optional<std::string>("SN-7"))
                  .Number("status", std::int64_t{0})
                  .Bool("accepted", false)
                  .Bool("busy", true)
                  .Raw("devices", "[]")
                  .Text("na\"me", "")
                  .Str(),
              "{\"event\":\"result\",\"port\":null,\"serial\":\"SN-7\",\"status\":0,"
              "\"accepted\":false,\"busy\":true,\"devices\":[],\"na\\\"me\":\"\"}");
}

struct PathCase {
    const char* what;
    std::string path;
    std::string json;
};

const PathCase kPathCases[] = {
    {"UTF-8: the text alone", "/tmp/q\"uote it.EFM", "{\"path\":\"/tmp/q\\\"uote it.EFM\"}"},
    {"beyond ASCII, still UTF-8", "/tmp/\xC3\xA9.EFM", "{\"path\":\"/tmp/\xC3\xA9.EFM\"}"},
    {"empty", "", "{\"path\":\"\"}"},
    {"not UTF-8: the text, then every byte in hex", "/a/fw-\xE9.EFM",
     "{\"path\":\"/a/fw-" + FFFD + ".EFM\",\"path_hex\":\"2f612f66772de92e45464d\"}"},
    {"a control and a byte that is not UTF-8", std::string("\n\xFF\0", 3),
     "{\"path\":\"\\n" + FFFD + "\\u0000\",\"path_hex\":\"0aff00\"}"},
};

TEST(JsonObject, APathThatIsNotUtf8HasItsBytesBesideIt) {
    for (const PathCase& c : kPathCases) {
        EXPECT_EQ(JsonObject().Path("path", c.path).Str(), c.json) << c.what;
    }
}

struct NumberCase {
    const char* what;
    double value;
    std::string json;
};

const NumberCase kNumberCases[] = {
    {"a whole number", 2.0, "2.0"},
    {"one decimal, rounded", 1234.56, "1234.6"},
    {"below a tenth", 0.04, "0.0"},
    {"negative", -3.76, "-3.8"},
    {"large, never in exponent form", 1e20, "100000000000000000000.0"},
    {"not a number", std::nan(""), "0"},
    {"infinite", std::numeric_limits<double>::infinity(), "0"},
    {"minus infinite", -std::numeric_limits<double>::infinity(), "0"},
};

TEST(JsonObject, NumbersAreJsonNumbers) {
    for (const NumberCase& c : kNumberCases) {
        EXPECT_EQ(JsonObject().Number("rate", c.value).Str(), "{\"rate\":" + c.json + "}")
            << c.what;
    }
    EXPECT_EQ(JsonObject().Number("n", std::numeric_limits<std::int64_t>::min()).Str(),
              "{\"n\":-9223372036854775808}");
    EXPECT_EQ(JsonObject().Number("n", std::numeric_limits<std::int64_t>::max()).Str(),
              "{\"n\":9223372036854775807}");
    // The longest double written whole: 309 digits, the point and one decimal, not cut.
    for (const double extreme : {DBL_MAX, -DBL_MAX}) {
        const std::string json = JsonObject().Number("n", extreme).Str();
        const std::string digits = json.substr(5, json.size() - 6);
        EXPECT_EQ(digits.size(), (extreme < 0 ? 1U : 0U) + 309U + 2U) << json;
        EXPECT_TRUE(digits.ends_with(".0")) << json;
        EXPECT_EQ(std::stod(digits), extreme);
    }
}

// Under a locale that writes a decimal comma (scripts/setup.sh generates it), a number in
// JSON keeps its point: a comma would split it into two values.
TEST(JsonObject, NumbersNeverFollowTheLocale) {
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const bool installed = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    const std::string point = std::localeconv()->decimal_point;
    const std::string json =
        JsonObject().Number("rate", 1536.27).Number("n", std::int64_t{1234567}).Str();
    std::setlocale(LC_ALL, before.c_str());
    ASSERT_TRUE(installed) << "the locale de_DE.UTF-8 is not installed: scripts/setup.sh makes it";
    ASSERT_EQ(point, ",");
    EXPECT_EQ(json, "{\"rate\":1536.3,\"n\":1234567}");
}

} // namespace
