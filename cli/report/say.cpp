#include "cli/report/say.h"

#include <cstdio>

#include "cli/report/terminal_text.h"

namespace fwcli {

void Say(const std::string& text) {
    std::fprintf(stderr, "fwload: %s\n", TerminalText(text).c_str());
    std::fflush(stderr);
}

void SayLines(const std::string& text) {
    // Under the first line's text, clear of the "fwload: " before it.
    std::fprintf(stderr, "fwload: %s\n", TerminalLines(text, "        ").c_str());
    std::fflush(stderr);
}

} // namespace fwcli
