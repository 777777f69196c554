#include "platform/afx/afx_string.h"

#include <QString>

#include <algorithm>

#include "platform/afx/detail/resources.h"
#include "text/utf.h"

CString::CString(LPCTSTR text) {
    if (text != nullptr) {
        m_text = text;
    }
}

CString::CString(LPCTSTR text, int length) {
    if (text != nullptr && length > 0) {
        m_text.assign(text, static_cast<std::size_t>(length));
    }
}

CString::CString(WCHAR ch, int repeat)
    : m_text(static_cast<std::size_t>(std::max(repeat, 0)), ch) {}

CString& CString::operator=(LPCTSTR text) {
    m_text = text != nullptr ? text : u"";
    return *this;
}

CString& CString::operator+=(const CString& text) {
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(LPCTSTR text) {
    if (text != nullptr) {
        m_text += text;
    }
    return *this;
}

CString& CString::operator+=(WCHAR ch) {
    m_text += ch;
    return *this;
}

int CString::Compare(LPCTSTR text) const {
    const int order = m_text.compare(text != nullptr ? text : u"");
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

CString CString::Left(int count) const {
    return Mid(0, count);
}

CString CString::Mid(int first) const {
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    const int start = std::clamp(first, 0, GetLength());
    const int length = std::clamp(count, 0, GetLength() - start);
    return CString(m_text.c_str() + start, length);
}

int CString::Find(WCHAR ch) const {
    const auto at = m_text.find(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(WCHAR ch) const {
    const auto at = m_text.rfind(ch);
    return at == std::u16string::npos ? -1 : static_cast<int>(at);
}

BOOL CString::LoadString(UINT id) {
    const AFX_STRINGRES* entry = afx::FindStringResource(id);
    *this = entry != nullptr ? entry->text : nullptr;
    return entry != nullptr ? TRUE : FALSE;
}

CString CString::FromUtf8(std::string_view text) {
    const QString converted = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return CString(reinterpret_cast<LPCTSTR>(converted.utf16()),
                   static_cast<int>(converted.size()));
}

std::string CString::ToUtf8() const {
    // Qt would write a lone surrogate (a byte of a path that is not UTF-8) as '?', which
    // reads as a real character.
    return win32::Utf16ToUtf8(m_text);
}

CString CString::FromPathBytes(std::string_view bytes) {
    const std::u16string text = win32::PathBytesToUtf16(bytes);
    return CString(text.c_str(), static_cast<int>(text.size()));
}

std::string CString::ToPathBytes() const {
    return win32::Utf16ToPathBytes(m_text);
}

CString operator+(const CString& a, const CString& b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(const CString& a, LPCTSTR b) {
    CString sum(a);
    sum += b;
    return sum;
}

CString operator+(LPCTSTR a, const CString& b) {
    CString sum(a);
    sum += b;
    return sum;
}
