#include "transfer/file_view.h"

#include <utility>

#include "platform/win32/file_mapping.h"
#include "platform/win32/win32.h"

FileView::FileView(FileView&& other) noexcept
    : m_file(std::exchange(other.m_file, INVALID_HANDLE_VALUE)),
      m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

FileView& FileView::operator=(FileView&& other) noexcept {
    if (this != &other) {
        Release();
        m_file = std::exchange(other.m_file, INVALID_HANDLE_VALUE);
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

FileView::~FileView() {
    Release();
}

void FileView::Release() {
    if (m_base != nullptr) {
        UnmapViewOfFile(m_base);
    }
    if (m_file != INVALID_HANDLE_VALUE) {
        CloseHandle(m_file);
    }
    m_file = INVALID_HANDLE_VALUE;
    m_base = nullptr;
    m_size = 0;
}

bool FileView::Open(const CString& path) {
    Release();
    HANDLE hFile = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(hFile, &sizeHigh);
    // The format counts bytes in 32 bits; a larger file is no update file.
    if (size == INVALID_FILE_SIZE || sizeHigh != 0) {
        CloseHandle(hFile);
        return false;
    }
    if (size == 0) {
        CloseHandle(hFile);
        return true;
    }
    HANDLE hMapping = CreateFileMappingW(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (hMapping == nullptr) {
        CloseHandle(hFile);
        return false;
    }
    const void* view = MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0);
    CloseHandle(hMapping);
    if (view == nullptr) {
        CloseHandle(hFile);
        return false;
    }
    m_file = hFile;
    m_base = static_cast<const BYTE*>(view);
    m_size = size;
    return true;
}

bool FileView::Read(DWORD offset, BYTE* destination, DWORD count) const {
    if (count == 0) {
        return true;
    }
    if (m_file == INVALID_HANDLE_VALUE) {
        return false;
    }
    OVERLAPPED at{};
    at.Offset = offset;
    DWORD done = 0;
    return ReadFile(m_file, destination, count, &done, &at) && done == count;
}
