// Text for a terminal: names and messages as characters a terminal shows and never obeys.
// Not for JSON, which escapes in its own way.
#pragma once

#include <string>
#include <string_view>

namespace fwcli {

// `text` with each byte of a control character (C0, DEL, C1) and each byte that is not part
// of valid UTF-8 written as \xNN (two lowercase hex digits); everything else as it is.
std::string TerminalText(std::string_view text);

// Each line of a text that has several (a message box's): escaped as above, the lines
// after the first indented by `indent`, so that none of them can pass for a line of its own.
std::string TerminalLines(std::string_view text, std::string_view indent);

} // namespace fwcli
