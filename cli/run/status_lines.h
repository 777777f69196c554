// The worker's status texts as lines: it appends a kind's "... is downloading" line and
// later the "OK !!!" or "FAIL !!!" that completes it. A line is shown when it appears and
// again, whole, when it is completed, as the window's log shows it.
#pragma once

#include <string>
#include <vector>

namespace fwcli {

class StatusLines {
public:
    // The lines that the appended text begins or changes, each without its line end.
    std::vector<std::string> Append(const std::string& text);
    // A new run: its texts begin a new line.
    void Reset() {
        current_.clear();
        shown_.clear();
    }

private:
    std::string current_; // the line not yet ended
    std::string shown_;   // what of it was shown last
};

} // namespace fwcli
