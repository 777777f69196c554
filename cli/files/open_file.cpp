#include "cli/files/open_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwcli {

bool FileIdentity::operator==(const FileIdentity& other) const {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return device == other.device && inode == other.inode && size == other.size &&
           same(modified, other.modified) && same(changed, other.changed);
}

std::shared_ptr<const OpenFile> OpenFile::Open(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    const int error = ::fstat(fd, &info) != 0 ? errno : !S_ISREG(info.st_mode) ? EINVAL : 0;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return nullptr;
    }
    return std::shared_ptr<const OpenFile>(new OpenFile(fd));
}

OpenFile::~OpenFile() {
    ::close(fd_);
}

std::optional<FileIdentity> OpenFile::Identity() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return std::nullopt;
    }
    return FileIdentity{info.st_dev, info.st_ino, static_cast<std::uint64_t>(info.st_size),
                        info.st_mtim, info.st_ctim};
}

std::string OpenFile::ReopenPath() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

} // namespace fwcli
