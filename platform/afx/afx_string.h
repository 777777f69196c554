// CString: the framework's wide text, UTF-16 code units held in a std::u16string.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"

class CString {
public:
    CString() = default;
    CString(LPCTSTR text);
    CString(LPCTSTR text, int length);
    explicit CString(WCHAR ch, int repeat = 1);
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    ~CString() = default;

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCTSTR text);

    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty() ? TRUE : FALSE; }
    void Empty() { m_text.clear(); }
    LPCTSTR GetString() const { return m_text.c_str(); }
    operator LPCTSTR() const { return m_text.c_str(); }

    CString& operator+=(const CString& text);
    CString& operator+=(LPCTSTR text);
    CString& operator+=(WCHAR ch);

    int Compare(LPCTSTR text) const;
    CString Left(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(WCHAR ch) const;
    int ReverseFind(WCHAR ch) const;

    // Loads the text of a string-table entry; FALSE (and an empty text) when it is missing.
    BOOL LoadString(UINT id);

    // Not part of the framework: bridges to 8-bit text for tests and platform code.
    // Malformed UTF-8, and a lone surrogate, become U+FFFD.
    static CString FromUtf8(std::string_view text);
    std::string ToUtf8() const;
    // A path's bytes, whatever they are, and back unchanged (win32::PathBytesToUtf16).
    static CString FromPathBytes(std::string_view bytes);
    std::string ToPathBytes() const;
    const std::u16string& Text() const { return m_text; }

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCTSTR b);
    friend CString operator+(LPCTSTR a, const CString& b);

    friend bool operator==(const CString& a, const CString& b) { return a.m_text == b.m_text; }
    friend bool operator==(const CString& a, LPCTSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(LPCTSTR a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, LPCTSTR b) { return !(a == b); }
    friend bool operator!=(LPCTSTR a, const CString& b) { return !(a == b); }

private:
    std::u16string m_text;
};
