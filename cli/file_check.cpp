#include "cli/file_check.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/file_digest.h"
#include "transfer/update_file_reason.h"

namespace fwcli {
namespace {

// The updater's own rule: a file name shorter than this is no file chosen.
constexpr int NAME_MIN_LENGTH = 3;

FileIdentity IdentityFrom(const struct stat& info) {
    return {info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size), info.st_mtim,
            info.st_ctim};
}

// An open descriptor that closes itself.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// A file that is not there or not a regular file never reaches the updater's checks: no
// box, only why. Nothing but a regular file is opened: a device may act on an open (a
// serial port raises its lines), and a FIFO or /dev/zero would never end a read.
std::string Unreadable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return path + ": not a regular file";
    }
    return {};
}

CheckedFile Check(Kind kind, const std::string& path, bool digest) {
    CheckedFile checked{{kind, path, false, {}, Unreadable(path)}, {}, {}};
    FileCheck& check = checked.check;
    if (!check.reason.empty()) {
        return checked;
    }
    // Without waiting: a FIFO put in the file's place since it was looked at opens at once.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat info {};
    if (file.get() < 0 || ::fstat(file.get(), &info) != 0) {
        check.reason = path + ": " + std::strerror(errno);
        return checked;
    }
    if (!S_ISREG(info.st_mode)) {
        check.reason = path + ": not a regular file";
        return checked;
    }
    checked.identity = IdentityFrom(info);
    const std::string name = std::filesystem::path(path).filename().string();
    if (CString::FromPathBytes(name).GetLength() < NAME_MIN_LENGTH) {
        check.box = AsciiText(UPDATE_KINDS[kind].prompt); // the updater's prompt
        check.reason = path + ": the updater takes no file name shorter than " +
                       std::to_string(NAME_MIN_LENGTH) + " characters";
        return checked;
    }
    UpdateImage image;
    const UpdateFileVerdict verdict = LoadUpdateFile(kind, CString::FromPathBytes(path), image);
    if (const std::string reason = RefusalReason(kind, verdict, image); !reason.empty()) {
        check.box = verdict == UpdateFileVerdict::CannotRead ? "File cannot be read !!!!"
                                                             : "File is not correct !!!!";
        check.reason = path + ": " + reason;
        return checked;
    }
    if (digest) {
        checked.sha256 = FileSha256(file.get(), checked.identity->size);
    }
    // The loader opened the path anew: it and the digest saw this file only if the path
    // still names it, unchanged.
    struct stat after {};
    if ((digest && !checked.sha256) || IdentityOf(path) != checked.identity ||
        ::fstat(file.get(), &after) != 0 || IdentityFrom(after) != *checked.identity) {
        checked.sha256.reset();
        check.reason = path + ": the file changed while it was checked";
        return checked;
    }
    check.accepted = true;
    return checked;
}

} // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return IdentityFrom(info);
}

std::vector<CheckedFile> CheckFiles(const Command& command, bool digest) {
    std::vector<CheckedFile> checks;
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (!command.files[kind].empty()) {
            checks.push_back(Check(static_cast<Kind>(kind), command.files[kind], digest));
        }
    }
    return checks;
}

std::vector<std::string> CheckedNames() {
    return {"readable-regular-file", "name-length",        "header",          "magic", "type",
            "body-not-empty",        "length-within-file", "model-takes-kind"};
}

std::vector<std::string> NotCheckedNames(bool firmwareGiven) {
    if (!firmwareGiven) {
        return {};
    }
    return {"firmware-fits-area"};
}

std::string CheckedSentence() {
    return "checked, with nothing sent: that each file is a readable regular file with a name "
           "of at least " +
           std::to_string(NAME_MIN_LENGTH) +
           " characters; that a firmware, voice, database or radar file has a header with "
           "the magic \"DUZED\", the type for its kind, a length that is not 0 and a body "
           "that holds it; that a settings file is not empty; and that the connected model "
           "takes each kind";
}

std::string NotCheckedSentence(bool firmwareGiven) {
    if (!firmwareGiven) {
        return {};
    }
    return "not checked: whether the firmware fits the device's area, which the device tells "
           "only when a transfer starts";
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
