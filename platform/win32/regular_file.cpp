/*
 * Gives read-only access to regular files through POSIX descriptors. Open returns an object only
 * after fstat has shown a regular file, and that object owns the descriptor until its destructor
 * closes it. Read moves the file position and ReadAt does not, but both loop until the count is
 * met or the file ends.
 */
#include "platform/win32/regular_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {

RegularFile* RegularFile::Open(const std::string& path) {
    // O_NONBLOCK: a FIFO would otherwise hold the open until a writer comes, which may be
    // never; it is refused below like anything else that is not a regular file. Reads of a
    // regular file do not heed the flag.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ErrorFromErrno(errno));
        return nullptr;
    }
    struct stat status {};
    // The type is checked on the open descriptor, not the path, so the file tested is the very one
    // read later, even if the path is renamed in between.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return new RegularFile(fd);
}

RegularFile::~RegularFile() {
    ::close(m_fd);
}

bool RegularFile::Read(void* buffer, DWORD count, DWORD& done) {
    auto* bytes = static_cast<char*>(buffer);
    done = 0;
    while (done < count) {
        const ssize_t got = ::read(m_fd, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        // The end of the file is a success with a short count: asking for 100 bytes of a 60-byte
        // file gives done = 60.
        if (got == 0) {
            break;
        }
        done += static_cast<DWORD>(got);
    }
    return true;
}

bool RegularFile::ReadAt(void* buffer, DWORD count, unsigned long long offset, DWORD& done) {
    auto* bytes = static_cast<char*>(buffer);
    done = 0;
    while (done < count) {
        // The bytes already read shift both buffer and offset: after 40 of 100 bytes from offset
        // 1000, the next call asks for 60 at 1040.
        const ssize_t got = ::pread(m_fd, bytes + done, count - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetLastError(ErrorFromErrno(errno));
            return false;
        }
        if (got == 0) {
            break;
        }
        done += static_cast<DWORD>(got);
    }
    return true;
}

bool RegularFile::Write(const void*, DWORD, DWORD& done) {
    done = 0;
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
}

bool RegularFile::Size(unsigned long long& size) const {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        SetLastError(ErrorFromErrno(errno));
        return false;
    }
    size = static_cast<unsigned long long>(status.st_size);
    return true;
}

} // namespace win32

DWORD GetFileSize(HANDLE file, LPDWORD fileSizeHigh) {
    auto object = win32::LookupHandle<win32::RegularFile>(file);
    unsigned long long size = 0;
    if (object == nullptr || !object->Size(size)) {
        return INVALID_FILE_SIZE;
    }
    if (fileSizeHigh != nullptr) {
        *fileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    // A real size can have 0xFFFFFFFF as its low half, the same value as INVALID_FILE_SIZE; the
    // cleared last error marks it as a success.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}
