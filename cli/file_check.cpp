#include "cli/file_check.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/update_file.h"

namespace fwcli {
namespace {

// The updater's own words first, so that the reason reads as its message box does.
constexpr const char* NOT_CORRECT = "File is not correct !!!! (";

std::string Refusal(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return path + ": not a regular file";
    }
    return {};
}

std::string HeaderRefusal(Kind kind, const std::string& path) {
    UpdateImage image;
    switch (LoadUpdateFile(kind, CString::FromUtf8(path), image)) {
    case UpdateFileVerdict::Loaded:
        if (!TypeMatchesKind(kind, image.type)) {
            return NOT_CORRECT + path + ": its header is not that of a " + KindOption(kind) +
                   " file)";
        }
        return {};
    case UpdateFileVerdict::CannotRead:
        return path + ": cannot be read";
    case UpdateFileVerdict::NotCorrect:
        return NOT_CORRECT + path + ": no update header)";
    case UpdateFileVerdict::BodyTooShort:
        return NOT_CORRECT + path + ": it holds fewer bytes than its header announces)";
    case UpdateFileVerdict::Empty:
        return NOT_CORRECT + path + ": the file is empty)";
    }
    return {};
}

} // namespace

std::vector<FileCheck> CheckFiles(const Command& command) {
    std::vector<FileCheck> checks;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        const std::string& path = command.files[kind];
        if (path.empty()) {
            continue;
        }
        FileCheck check{static_cast<Kind>(kind), path, false, Refusal(path)};
        if (check.reason.empty()) {
            check.reason = HeaderRefusal(check.kind, path);
        }
        check.accepted = check.reason.empty();
        checks.push_back(std::move(check));
    }
    return checks;
}

} // namespace fwcli
