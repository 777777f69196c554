// The shell's notes to a person, on standard error: a file refused, an error, a warning
// that the history was not written.
#pragma once

#include <string>

namespace fwcli {

// "fwload: text" on standard error, one line: its control characters (a file name's
// escape sequence or line break) are shown as \xNN, never obeyed by the terminal.
void Say(const std::string& text);
// The same for a text of several lines, as a message box has them: the lines after the
// first are indented under it.
void SayLines(const std::string& text);

} // namespace fwcli
