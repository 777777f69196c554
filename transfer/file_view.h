// A read-only view of a whole file, mapped rather than read: an update file picked by
// mistake may be gigabytes, and only the pages the transfer touches are ever loaded. The
// packets are read through the open file rather than the mapping: a file cut short by
// another program meanwhile then reads short, where the mapping would kill the process.
#pragma once

#include <span>

#include "platform/afx/afxwin.h"

class FileView {
public:
    FileView() = default;
    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;
    ~FileView();

    // Maps the file at `path`; false when it cannot be read or is 4 GiB or larger (the
    // format counts in 32 bits). An empty file gives an empty view.
    bool Open(const CString& path);
    std::span<const BYTE> Bytes() const { return {m_base, m_size}; }
    // Copies count bytes from offset; false when the file no longer holds them all.
    bool Read(DWORD offset, BYTE* destination, DWORD count) const;

private:
    void Release();

    HANDLE m_file = INVALID_HANDLE_VALUE;
    const BYTE* m_base = nullptr;
    DWORD m_size = 0;
};
