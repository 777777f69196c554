// Writes fwload's bash completion from its template at build time, with each kind's option
// and file pattern taken from the updater's table of kinds, so that the completion offers
// what the command and the picker take without running fwload on every Tab.
//   write_completion TEMPLATE OUT
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "transfer/update_kinds.h"

namespace {

// What goes into the script unquoted (an option) or in single quotes (a pattern) must mean
// nothing more to bash.
bool OptionIsPlain(const std::string& option) {
    for (const unsigned char c : option) {
        if (!std::islower(c) && !std::isdigit(c) && c != '-') {
            return false;
        }
    }
    return !option.empty();
}

// "*.EFM": "*.[Ee][Ff][Mm]", the extension in any letter case.
bool AnyCasePattern(const std::string& wildcard, std::string& pattern) {
    pattern.clear();
    for (const unsigned char c : wildcard) {
        if (std::isalpha(c)) {
            pattern +=
                {'[', static_cast<char>(std::toupper(c)), static_cast<char>(std::tolower(c)), ']'};
        } else if (c == '*' || c == '.' || std::isdigit(c)) {
            pattern += static_cast<char>(c);
        } else {
            return false;
        }
    }
    return true;
}

// Replaces the one occurrence of `name` in `text`.
bool Fill(std::string& text, const std::string& name, const std::string& value) {
    const std::size_t at = text.find(name);
    if (at == std::string::npos || text.find(name, at + 1) != std::string::npos) {
        std::fprintf(stderr, "write_completion: the template must hold %s once\n", name.c_str());
        return false;
    }
    text.replace(at, name.size(), value);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: write_completion TEMPLATE OUT\n", stderr);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "write_completion: cannot read %s\n", argv[1]);
        return 1;
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::string options;     // --firmware --voice ...
    std::string alternative; // --firmware | --voice | ...
    std::string cases;       //     --firmware) echo '*.[Ee][Ff][Mm]' ;;
    for (const UpdateKindInfo& kind : UPDATE_KINDS) {
        const std::string option = kind.option;
        const std::string wildcard = AsciiText(kind.wildcard);
        std::string pattern;
        if (!OptionIsPlain(option) || !AnyCasePattern(wildcard, pattern)) {
            std::fprintf(stderr, "write_completion: the kind --%s (%s) cannot be written as is\n",
                         option.c_str(), wildcard.c_str());
            return 1;
        }
        const bool first = options.empty();
        options += (first ? "--" : " --") + option;
        alternative += (first ? "--" : " | --") + option;
        cases += (first ? "    --" : "\n    --") + option + ") echo '" + pattern + "' ;;";
    }
    if (!Fill(text, "@KIND_OPTIONS@", options) ||
        !Fill(text, "@KIND_OPTION_PATTERN@", alternative) ||
        !Fill(text, "@KIND_EXTENSION_CASES@", cases)) {
        return 1;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "write_completion: cannot write %s\n", argv[2]);
        std::remove(argv[2]);
        return 1;
    }
    return 0;
}
