// File mappings on mmap: the mapping object keeps its own descriptor of the file, a view
// is a private read-only mmap whose length is remembered for UnmapViewOfFile.
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/win32/file_mapping.h"
#include "platform/win32/io_object.h"
#include "platform/win32/regular_file.h"

namespace win32 {
namespace {

// Owns the descriptor and closes it with the last reference to the object. Existing views are
// unaffected, because an mmap keeps its own reference to the file.
class FileMapping : public KernelObject {
public:
    FileMapping(int fd, unsigned long long size) : m_fd(fd), m_size(size) {}
    ~FileMapping() override { ::close(m_fd); }
    int Descriptor() const { return m_fd; }
    unsigned long long Size() const { return m_size; }

private:
    const int m_fd;
    const unsigned long long m_size;
};

// UnmapViewOfFile receives only an address, but munmap also needs the length, so each view's
// length is kept here under its base address.
struct ViewTable {
    std::mutex lock;
    std::map<const void*, std::size_t> lengths;
};

ViewTable& views() {
    static auto* table = new ViewTable;
    return *table;
}

} // namespace
} // namespace win32

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name) {
    if (protect != PAGE_READONLY || name != nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto object = win32::LookupHandle<win32::RegularFile>(file);
    unsigned long long size = 0;
    if (object == nullptr || !object->Size(size)) {
        return nullptr;
    }
    // The cast comes before the shift because a DWORD has only 32 bits: high 1 and low 0 give
    // 4294967296. Zero for both means the whole file.
    const unsigned long long wanted =
        static_cast<unsigned long long>(maximumSizeHigh) << 32 | maximumSizeLow;
    if (wanted != 0) {
        // A read-only mapping cannot grow the file.
        if (wanted > size) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // A smaller request limits every view: with 4096 wanted of a 10000-byte file, offsets from
        // 4096 on are refused.
        size = wanted;
    }
    if (size == 0) {
        SetLastError(ERROR_FILE_INVALID);
        return nullptr;
    }
    // The duplicate lets the caller close the file handle while the mapping stays usable;
    // close-on-exec keeps it out of programs started later.
    const int fd = ::fcntl(object->Descriptor(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        SetLastError(win32::ErrorFromErrno(errno));
        return nullptr;
    }
    return win32::RegisterHandle(new win32::FileMapping(fd, size));
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD fileOffsetHigh, DWORD fileOffsetLow,
                     SIZE_T numberOfBytesToMap) {
    auto object = win32::LookupHandle<win32::FileMapping>(mapping);
    if (object == nullptr) {
        return nullptr;
    }
    const unsigned long long offset =
        static_cast<unsigned long long>(fileOffsetHigh) << 32 | fileOffsetLow;
    // The order matters: offset is known to be below the size before the subtraction, so that
    // cannot wrap around. mmap itself requires an offset on a page boundary.
    if (desiredAccess != FILE_MAP_READ || offset >= object->Size() ||
        offset % static_cast<unsigned long long>(::sysconf(_SC_PAGESIZE)) != 0 ||
        numberOfBytesToMap > object->Size() - offset) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Zero bytes means up to the end of the mapping: size 10000 and offset 4096 give 5904.
    const std::size_t length = numberOfBytesToMap != 0
                                   ? numberOfBytesToMap
                                   : static_cast<std::size_t>(object->Size() - offset);
    void* view = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, object->Descriptor(),
                        static_cast<off_t>(offset));
    if (view == MAP_FAILED) {
        SetLastError(errno == ENOMEM ? ERROR_NOT_ENOUGH_MEMORY : win32::ErrorFromErrno(errno));
        return nullptr;
    }
    // The file is read front to back, once.
    ::madvise(view, length, MADV_SEQUENTIAL);
    win32::ViewTable& table = win32::views();
    std::lock_guard guard(table.lock);
    table.lengths[view] = length;
    return view;
}

// Accepts only the exact base address that MapViewOfFile returned; an address inside a view, or
// one already unmapped, is not in the table and fails.
BOOL UnmapViewOfFile(LPCVOID baseAddress) {
    std::size_t length = 0;
    {
        win32::ViewTable& table = win32::views();
        std::lock_guard guard(table.lock);
        const auto view = table.lengths.find(baseAddress);
        if (view == table.lengths.end()) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        length = view->second;
        // The entry must go before munmap: once the range is free, another thread may map a view
        // at the same address, and a later erase would remove that new entry.
        table.lengths.erase(view);
    }
    ::munmap(const_cast<void*>(baseAddress), length);
    return TRUE;
}
