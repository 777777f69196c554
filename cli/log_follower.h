// The dialog's status log is rebuilt whole every time it changes; a shell shows it as a
// stream of lines instead: each line once when it appears, and again when it changes.
#pragma once

#include <string>
#include <vector>

namespace fwcli {

class LogFollower {
public:
    // The lines of the log's new text ("\r\n"-separated; blank lines skipped) that were
    // not shown at the same place before.
    std::vector<std::string> NewLines(const std::string& logText);

private:
    std::vector<std::string> shown_;
};

} // namespace fwcli
