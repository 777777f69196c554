// A read-only view of a whole file, mapped rather than read: an update file picked by
// mistake may be gigabytes, and only the pages the transfer touches are ever loaded.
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

private:
    void Release();

    const BYTE* m_base = nullptr;
    DWORD m_size = 0;
};
