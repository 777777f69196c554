// An update file opened once for a run: checked, digested and sent from this same open
// file, so that the history describes the bytes that were sent, whatever its name names
// by the time its kind's turn comes.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fwcli {

// Tells whether an open file is still as it was: of the same size, neither written nor
// changed since. A program can set a file's time of modification back, never its time of
// change.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;
    timespec modified{};
    timespec changed{};

    bool operator==(const FileIdentity& other) const;
};

class OpenFile {
public:
    // Opens a regular file for reading, without waiting (a FIFO put in its place meanwhile
    // opens at once) and without taking a terminal. nullptr, and errno set, when it cannot
    // be opened; an open file that is no regular file gives nullptr and errno EINVAL.
    static std::shared_ptr<const OpenFile> Open(const std::string& path);
    ~OpenFile();
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    int descriptor() const { return fd_; }
    // What the file is now; nullopt when that cannot be asked.
    std::optional<FileIdentity> Identity() const;
    // A path that opens this very file again: /proc/self/fd/N. Linux opens the file that
    // descriptor holds through it, also once its name was replaced or removed.
    std::string ReopenPath() const;

private:
    explicit OpenFile(int fd) : fd_(fd) {}

    int fd_;
};

} // namespace fwcli
