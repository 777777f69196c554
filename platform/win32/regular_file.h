// Regular files, opened for reading only: the updater maps its update files.
#pragma once

#include <string>

#include "platform/win32/io_object.h"

namespace win32 {

class RegularFile : public IoObject {
public:
    // nullptr with the last error set when the path is missing or not a regular file.
    static RegularFile* Open(const std::string& path);
    ~RegularFile() override;

    // Reads until the count is reached or the file ends.
    bool Read(void* buffer, DWORD count, DWORD& done) override;
    // The same from the given offset, leaving the file position alone (a read with an
    // OVERLAPPED record on a file).
    bool ReadAt(void* buffer, DWORD count, unsigned long long offset, DWORD& done);
    bool Write(const void* buffer, DWORD count, DWORD& done) override;
    bool Size(unsigned long long& size) const;
    int Descriptor() const { return m_fd; }

private:
    explicit RegularFile(int fd) : m_fd(fd) {}
    const int m_fd;
};

} // namespace win32
