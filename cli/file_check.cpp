#include "cli/file_check.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "transfer/update_file_reason.h"

namespace fwcli {
namespace {

// The updater's own rule: a file name shorter than this is no file chosen.
constexpr int NAME_MIN_LENGTH = 3;

// The updater's prompts for a kind without a usable file name.
constexpr std::array<const char*, KIND_COUNT> kPrompts{
    "Please, select firmware file!", "Please, select voice file!", "Please, select database file!",
    "Please, select Radar file!", "Please, select WiFi settings file!"};

// A file that is not there or not a regular file never reaches the updater's checks:
// no box, only why.
std::string Unreadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return path + ": not a regular file";
    }
    return {};
}

FileCheck Check(Kind kind, const std::string& path) {
    FileCheck check{kind, path, false, {}, Unreadable(path)};
    if (!check.reason.empty()) {
        return check;
    }
    const std::string name = std::filesystem::path(path).filename().string();
    if (CString::FromPathBytes(name).GetLength() < NAME_MIN_LENGTH) {
        check.box = kPrompts[kind];
        check.reason = path + ": the updater takes no file name shorter than " +
                       std::to_string(NAME_MIN_LENGTH) + " characters";
        return check;
    }
    UpdateImage image;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromPathBytes(path), image);
    if (const std::string reason = RefusalReason(kind, verdict, image); !reason.empty()) {
        check.box = verdict == UpdateFileVerdict::CannotRead ? "File cannot be read !!!!"
                                                             : "File is not correct !!!!";
        check.reason = path + ": " + reason;
        return check;
    }
    check.accepted = true;
    return check;
}

} // namespace

std::vector<FileCheck> CheckFiles(const Command& command) {
    std::vector<FileCheck> checks;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (!command.files[kind].empty()) {
            checks.push_back(Check(static_cast<Kind>(kind), command.files[kind]));
        }
    }
    return checks;
}

std::string FirmwareAreaProblem(const Command& command, std::uint64_t blockSize,
                                std::uint64_t blockCount) {
    const std::string& path = command.files[FIRMWARE];
    if (path.empty() || blockSize == 0) {
        return {};
    }
    UpdateImage image;
    if (LoadUpdateFile(KIND_FIRMWARE, CString::FromPathBytes(path), image) !=
        UpdateFileVerdict::Loaded) {
        return {};
    }
    const std::uint64_t area = blockSize * blockCount;
    const std::uint64_t start = image.address;
    if (start < area && image.length <= area - start) {
        return {};
    }
    if (start == 0) {
        return path + ": the image's " + std::to_string(image.length) +
               " bytes do not fit the device's area of " + std::to_string(area) + " bytes";
    }
    return path + ": the image's " + std::to_string(image.length) + " bytes from address " +
           std::to_string(start) + " do not fit the device's area of " + std::to_string(area) +
           " bytes";
}

} // namespace fwcli
