#include "trust/small_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace fwtrust {

std::optional<SmallFile> ReadSmallFile(const std::string& path, std::size_t maxBytes) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return std::nullopt;
    }
    SmallFile file;
    if (::fstat(fd, &file.status) != 0 || !S_ISREG(file.status.st_mode)) {
        const int error = S_ISREG(file.status.st_mode) ? errno : EINVAL;
        ::close(fd);
        errno = error;
        return std::nullopt;
    }
    file.bytes.resize(maxBytes + 1);
    std::size_t have = 0;
    while (have < file.bytes.size()) {
        const ssize_t got = ::read(fd, file.bytes.data() + have, file.bytes.size() - have);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            errno = error;
            return std::nullopt;
        }
        if (got == 0) {
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    file.tooLarge = have > maxBytes;
    file.bytes.resize(file.tooLarge ? maxBytes : have);
    return file;
}

std::string ReadErrorText(int error) {
    return error == EINVAL ? "it is not a regular file" : std::strerror(error);
}

} // namespace fwtrust
