#include "cli/log_follower.h"

namespace fwcli {

std::vector<std::string> LogFollower::NewLines(const std::string& logText) {
    std::vector<std::string> lines;
    // The log ends each line with "\r\n": a bare line feed or carriage return is a file
    // name's, and stays in its line.
    std::size_t start = 0;
    while (start < logText.size()) {
        std::size_t end = logText.find("\r\n", start);
        if (end == std::string::npos) {
            end = logText.size();
        }
        std::string line = logText.substr(start, end - start);
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
        start = end + 2;
    }
    std::vector<std::string> fresh;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i >= shown_.size() || shown_[i] != lines[i]) {
            fresh.push_back(lines[i]);
        }
    }
    shown_ = std::move(lines);
    return fresh;
}

} // namespace fwcli
