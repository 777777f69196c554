// The times of a run as the site takes them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fwsite {

// An ISO 8601 time ("2027-01-02T10:42:00.123Z", a space for the T, any zone, none: UTC) as
// the server parses it; none when it is no such time.
std::optional<std::string> SiteTime(std::string_view text);

// The canonical form of a UUID (lower case, 8-4-4-4-12); none when it is no UUID.
std::optional<std::string> SiteUuid(std::string_view text);

} // namespace fwsite
