// UTF-16 (the Windows wide texts) to and from UTF-8 (POSIX paths, files, environment).
// Malformed input becomes U+FFFD rather than an error.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

} // namespace win32
