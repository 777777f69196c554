// What reaches a terminal of a name or a message: controls and broken UTF-8 as \xNN,
// every other character as it is.
#include <gtest/gtest.h>

#include "cli/report/terminal_text.h"

namespace {

// Checks that TerminalText turns control characters and each byte of broken UTF-8 into \xNN and
// leaves the rest alone, and that TerminalLines does the same line by line with an indent.
struct EscapeCase {
    const char* what;
    std::string text;
    std::string shown;
};

// C1 controls are escaped although C2 80 to C2 9F is valid UTF-8; C2 A0, one past them, stays.
// Some literals are split because a hex escape takes in every hex digit that follows: "\x9b2J"
// would read 9b2 as one value.
const EscapeCase kCases[] = {
    {"plain ASCII", "PX41DN.EFM", "PX41DN.EFM"},
    {"a backslash stays", "a\\b", "a\\b"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"tab, line feed, carriage return", "a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
    {"an escape sequence", "\x1b[31mred", "\\x1b[31mred"},
    {"a title sequence ended by BEL", "\x1b]0;t\x07", "\\x1b]0;t\\x07"},
    {"DEL", "a\x7f", "a\\x7f"},
    {"two- three- and four-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
     "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
    {"the first and last C1 controls", "\xc2\x80 \xc2\x9f", "\\xc2\\x80 \\xc2\\x9f"},
    {"no-break space, just past C1", "\xc2\xa0", "\xc2\xa0"},
    {"a lone C1 byte (8-bit CSI)",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"a byte never in UTF-8", "a\xff", "a\\xff"},
    {"an overlong '/'", "\xc0\xaf", "\\xc0\\xaf"},
    {"an overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"a sequence cut short by ASCII",
     "\xe2\x82"
     "A",
     "\\xe2\\x82A"},
    {"a sequence cut short by the end", "a\xf0\x9f\x98", "a\\xf0\\x9f\\x98"},
    {"a continuation byte alone",
     "\x80"
     "x",
     "\\x80x"},
};

TEST(TerminalText, EscapesControlsAndBrokenUtf8Only) {
    for (const EscapeCase& c : kCases) {
        EXPECT_EQ(fwcli::TerminalText(c.text), c.shown) << c.what;
    }
}

TEST(TerminalText, LinesAfterTheFirstAreIndented) {
    // Here the line feed stays a real line break, where TerminalText would write \x0a.
    EXPECT_EQ(fwcli::TerminalLines("File cannot be read !!!!\n/tmp/a\x1b[2Jb", "        "),
              "File cannot be read !!!!\n        /tmp/a\\x1b[2Jb");
    // A carriage return does not count as a line break, and a single line gets no indent.
    EXPECT_EQ(fwcli::TerminalLines("one line\r", "  "), "one line\\x0d");
}

} // namespace
