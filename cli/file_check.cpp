#include "cli/file_check.h"

#include <filesystem>

#include "transfer/update_file_reason.h"

namespace fwcli {
namespace {

// The updater's own rule: a file name shorter than this is no file chosen.
constexpr int NAME_MIN_LENGTH = 3;

// The updater's prompts for a kind without a usable file name.
constexpr std::array<const char*, KIND_COUNT> kPrompts{
    "Please, select firmware file!", "Please, select voice file!", "Please, select database file!",
    "Please, select Radar file!", "Please, select WiFi settings file!"};

} // namespace

std::optional<FileRefusal> RefusedFile(const Command& command) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        const std::string& path = command.files[kind];
        if (path.empty()) {
            continue;
        }
        const std::string name = std::filesystem::path(path).filename().string();
        if (CString::FromUtf8(name).GetLength() < NAME_MIN_LENGTH) {
            return FileRefusal{kPrompts[kind],
                               path + ": the updater takes no file name shorter than " +
                                   std::to_string(NAME_MIN_LENGTH) + " characters"};
        }
        UpdateImage image;
        const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromUtf8(path), image);
        const std::string reason = RefusalReason(kind, verdict, image);
        if (!reason.empty()) {
            return FileRefusal{verdict == UpdateFileVerdict::CannotRead
                                   ? "File cannot be read !!!!"
                                   : "File is not correct !!!!",
                               path + ": " + reason};
        }
    }
    return std::nullopt;
}

std::string FirmwareAreaProblem(const Command& command, std::uint64_t blockSize,
                                std::uint64_t blockCount) {
    const std::string& path = command.files[FIRMWARE];
    if (path.empty() || blockSize == 0) {
        return {};
    }
    UpdateImage image;
    if (LoadUpdateFile(KIND_FIRMWARE, CString::FromUtf8(path), image) !=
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
