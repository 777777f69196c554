// UTF-16 (the Windows wide texts) to and from UTF-8 (POSIX files, environment, output).
// Malformed input becomes U+FFFD rather than an error.
//
// Paths are bytes, not text: the Path functions carry any bytes through UTF-16 and back
// unchanged. Valid UTF-8 decodes as usual; each byte that is not part of a valid sequence
// becomes the lone low surrogate U+DC00 + byte (U+DC80..U+DCFF), which valid UTF-8 never
// gives, and turns back into that byte.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

std::u16string PathBytesToUtf16(std::string_view bytes);
// A lone surrogate that stands for no byte (not from PathBytesToUtf16) becomes U+FFFD.
std::string Utf16ToPathBytes(std::u16string_view text);

bool IsValidUtf8(std::string_view bytes);
// The bytes with each one that is not part of valid UTF-8 replaced by U+FFFD: what a
// reader that must have text shows of a name.
std::string ValidUtf8(std::string_view bytes);

} // namespace win32
