// Texts to and from the site: what may be stored as text, and messages on one line.
#pragma once

#include <string>
#include <string_view>

namespace fwsite {

// Valid UTF-8 without NUL, as the site's text columns take it: each byte that is not part
// of valid UTF-8, and each NUL, becomes U+FFFD.
std::string SiteText(std::string_view bytes);

// A message (libpq's, the server's) on one line: its lines joined, runs of white space one
// space, none at either end.
std::string OneLine(std::string_view message);

std::string HexOf(std::string_view bytes);
// The bytes of lower- or upper-case hex digits; nothing for anything else.
std::string BytesOfHex(std::string_view hex);

} // namespace fwsite
