// What the updater would make of an update file, in words.
#pragma once

#include <optional>
#include <string>

namespace fwimage {

struct ImageReport {
    bool accepted = false;
    std::string text;
};

std::optional<int> KindFromName(const std::string& name);
std::optional<int> KindFromExtension(const std::string& path);

// Loads the file with the updater's own loading code and describes it: header fields,
// body size against the length, the transfer mode and range, and the verdict.
ImageReport InspectUpdateFile(const std::string& path, int kind);

} // namespace fwimage
