// Everything in a folder as a set of lines, to tell whether anything in it changed: each
// entry's path and, for a file, its size, a hash of its bytes and its time of change.
#pragma once

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>

namespace clitest {

inline std::set<std::string> Snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::set<std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            files.insert(entry.path().string());
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        files.insert(entry.path().string() + " " + std::to_string(bytes.size()) + " " +
                     std::to_string(std::hash<std::string>{}(bytes)) + " " +
                     std::to_string(fs::last_write_time(entry.path()).time_since_epoch().count()));
    }
    return files;
}

} // namespace clitest
