#include "platform/linux/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwlinux {
namespace {

std::string KindOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return "";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISCHR(mode)) {
        return "a character device";
    }
    if (S_ISBLK(mode)) {
        return "a block device";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    return "not a regular file";
}

} // namespace

std::string OtherKindOf(const std::filesystem::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? KindOf(info.st_mode) : "";
}

RegularFileText ReadRegularFile(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) {
        return {std::nullopt, "", errno};
    }
    if (!S_ISREG(info.st_mode)) {
        return {std::nullopt, KindOf(info.st_mode), 0};
    }
    // Not blocking, and checked again once open: the name may have been given to a FIFO
    // since the look.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return {std::nullopt, "", errno};
    }
    RegularFileText text;
    if (::fstat(fd, &info) != 0) {
        text.error = errno;
    } else if (!S_ISREG(info.st_mode)) {
        text.otherKind = KindOf(info.st_mode);
    } else {
        std::string bytes;
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got < 0) {
                text.error = errno;
                break;
            }
            if (got == 0) {
                text.bytes = std::move(bytes);
                break;
            }
            bytes.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fd);
    return text;
}

} // namespace fwlinux
