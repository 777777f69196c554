// A path's folder and file name, as the sets take them: a set's files are named relative
// to its manifest's folder, and a file given by name is looked for in the sets of its own.
#pragma once

#include <string>

namespace fwtrust {

// What is before the path's last '/': "." for a bare name, "/" for a file in the root.
std::string FolderOf(const std::string& path);
// What is after it: the whole path for a bare name.
std::string FileNameOf(const std::string& path);

} // namespace fwtrust
