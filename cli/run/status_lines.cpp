#include "cli/run/status_lines.h"

namespace fwcli {

std::vector<std::string> StatusLines::Append(const std::string& text) {
    std::vector<std::string> lines;
    const auto show = [&] {
        if (!current_.empty() && current_ != shown_) {
            lines.push_back(current_);
            shown_ = current_;
        }
    };
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find("\r\n", start);
        if (end == std::string::npos) {
            current_ += text.substr(start);
            show(); // now, and again once completed
            break;
        }
        current_ += text.substr(start, end - start);
        show();
        current_.clear();
        shown_.clear();
        start = end + 2;
    }
    return lines;
}

} // namespace fwcli
