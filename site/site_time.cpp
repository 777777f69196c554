#include "site/site_time.h"

#include <cctype>

namespace fwsite {
namespace {

// Reads `count` digits at text[pos]; false if there are not that many.
bool Digits(std::string_view text, std::size_t& pos, std::size_t count, int& value) {
    value = 0;
    for (std::size_t i = 0; i < count; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) {
            return false;
        }
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

bool Expect(std::string_view text, std::size_t& pos, std::string_view one_of) {
    if (pos < text.size() && one_of.find(text[pos]) != std::string_view::npos) {
        ++pos;
        return true;
    }
    return false;
}

bool Zone(std::string_view text, std::size_t pos) {
    if (pos == text.size()) {
        return true;
    }
    if (text.substr(pos) == "Z") {
        return true;
    }
    int hours = 0, minutes = 0;
    if (!Expect(text, pos, "+-") || !Digits(text, pos, 2, hours) || hours > 15) {
        return false;
    }
    if (pos == text.size()) {
        return true;
    }
    Expect(text, pos, ":");
    return Digits(text, pos, 2, minutes) && minutes < 60 && pos == text.size();
}

} // namespace

std::optional<std::string> SiteTime(std::string_view text) {
    std::size_t pos = 0;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!Digits(text, pos, 4, year) || !Expect(text, pos, "-") || !Digits(text, pos, 2, month) ||
        !Expect(text, pos, "-") || !Digits(text, pos, 2, day) || !Expect(text, pos, "T ") ||
        !Digits(text, pos, 2, hour) || !Expect(text, pos, ":") || !Digits(text, pos, 2, minute) ||
        !Expect(text, pos, ":") || !Digits(text, pos, 2, second)) {
        return std::nullopt;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 ||
        day > DAYS[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
        second > 60) {
        return std::nullopt;
    }
    if (Expect(text, pos, ".")) {
        const std::size_t first = pos;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            ++pos;
        }
        if (pos == first) {
            return std::nullopt;
        }
    }
    if (!Zone(text, pos)) {
        return std::nullopt;
    }
    std::string time(text);
    if (pos == text.size()) {
        time += 'Z';
    }
    return time;
}

std::optional<std::string> SiteUuid(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::string uuid;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return std::nullopt;
            }
            uuid += c;
        } else if (std::isxdigit(static_cast<unsigned char>(c))) {
            uuid += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            return std::nullopt;
        }
    }
    return uuid;
}

} // namespace fwsite
