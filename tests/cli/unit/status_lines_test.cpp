// The worker's status texts as the lines the shell shows: a line when it appears, and again
// once "OK !!!" or "FAIL !!!" completes it.
#include <gtest/gtest.h>

#include "cli/run/status_lines.h"

namespace {

// Feeds pieces of status text to StatusLines and collects the lines it hands back to be shown. An
// unfinished line is remembered between calls to Append, so a later piece is joined to it and the
// whole line is returned again. Reset drops that memory between runs.
struct LinesCase {
    const char* what;
    std::vector<std::string> appended;
    std::vector<std::string> shown;
};

// "A..." followed by a bare line end returns nothing new, since the line was already shown as it
// stands. Empty lines are not shown either.
const LinesCase kLinesCases[] = {
    {"a line, then again completed by OK",
     {"Firmware file is downloading....................", "OK !!!\r\n"},
     {"Firmware file is downloading....................",
      "Firmware file is downloading....................OK !!!"}},
    {"a line completed by FAIL",
     {"Voice file is downloading..........................", "FAIL !!!\r\n"},
     {"Voice file is downloading..........................",
      "Voice file is downloading..........................FAIL !!!"}},
    {"one file after the other",
     {"A...", "OK !!!\r\n", "B...", "OK !!!\r\n"},
     {"A...", "A...OK !!!", "B...", "B...OK !!!"}},
    {"a line end that adds nothing shows nothing again", {"A...", "\r\n"}, {"A..."}},
    {"several lines in one text", {"A...OK !!!\r\nB..."}, {"A...OK !!!", "B..."}},
    {"nothing", {"", "\r\n"}, {}},
};

TEST(StatusLines, ShowEachLineWhenItAppearsAndWhenItIsCompleted) {
    for (const LinesCase& c : kLinesCases) {
        SCOPED_TRACE(c.what);
        // One object for the whole row: the joining depends on what earlier pieces left behind.
        fwcli::StatusLines lines;
        std::vector<std::string> shown;
        for (const std::string& text : c.appended) {
            for (const std::string& line : lines.Append(text)) {
                shown.push_back(line);
            }
        }
        EXPECT_EQ(shown, c.shown);
    }
}

TEST(StatusLines, ANewRunBeginsANewLine) {
    fwcli::StatusLines lines;
    lines.Append("Firmware file is downloading....................");
    lines.Reset();
    // Without the Reset, this would come back joined to the downloading line of the run before.
    EXPECT_EQ(lines.Append("OK !!!\r\n"), std::vector<std::string>{"OK !!!"});
}

} // namespace
