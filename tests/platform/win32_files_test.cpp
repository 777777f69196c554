// Regular files: opened for reading, sized, read to their end.
#include <gtest/gtest.h>
#include <string>

#include "text/utf.h"
#include "platform/win32/win32.h"
#include "tests/platform/win32_test_files.h"

namespace {

HANDLE OpenForReading(const std::filesystem::path& path, DWORD access = GENERIC_READ) {
    const std::u16string name = win32::Utf8ToUtf16(path.string());
    return CreateFileW(name.c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Win32Files, ReadsTheWholeFileAndStopsAtItsEnd) {
    ScratchFolder folder;
    std::string content(70000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        content[i] = static_cast<char>(i * 7);
    }
    // A name outside ASCII proves the UTF-16 name reaches the file system intact.
    HANDLE file = OpenForReading(folder.Write("fw-ü.efm", content));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);

    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), content.size());
    EXPECT_EQ(high, 0u);

    std::string buffer(content.size() + 100, '\0');
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(file, buffer.data(), 1000, &got, nullptr));
    EXPECT_EQ(got, 1000u);
    ASSERT_TRUE(ReadFile(file, buffer.data() + 1000, static_cast<DWORD>(buffer.size() - 1000), &got,
                         nullptr));
    EXPECT_EQ(got, content.size() - 1000);
    EXPECT_EQ(buffer.substr(0, content.size()), content);
    ASSERT_TRUE(ReadFile(file, buffer.data(), 10, &got, nullptr));
    EXPECT_EQ(got, 0u);

    DWORD written = 0;
    EXPECT_FALSE(WriteFile(file, "x", 1, &written, nullptr));
    EXPECT_TRUE(CloseHandle(file));
}

TEST(Win32Files, OpenFailures) {
    ScratchFolder folder;
    const auto existing = folder.Write("present.txt", "data");
    struct Case {
        const char* what;
        std::filesystem::path path;
        DWORD access;
        DWORD error;
    } cases[] = {
        {"missing file", folder.Path() / "absent.efm", GENERIC_READ, ERROR_FILE_NOT_FOUND},
        {"a folder", folder.Path(), GENERIC_READ, ERROR_ACCESS_DENIED},
        {"through a file", existing / "inner", GENERIC_READ, ERROR_PATH_NOT_FOUND},
        {"for writing", existing, GENERIC_READ | GENERIC_WRITE, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenForReading(c.path, c.access), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
}

} // namespace
