// Text conversion, the performance counter, the native architecture, debug output.
#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/win32/system_info.h"
#include "platform/win32/utf.h"
#include "platform/win32/win32.h"

namespace {

TEST(Win32Text, Utf16AndUtf8) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"COM8", "COM8"},
        {u"fw-\u00fc\u20ac.efm", "fw-\xc3\xbc\xe2\x82\xac.efm"},
        {u"\U0001F4E1", "\xf0\x9f\x93\xa1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::Utf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(win32::Utf8ToUtf16(c.utf8), c.utf16);
    }
}

TEST(Win32Text, MalformedInputBecomesReplacementCharacters) {
    EXPECT_EQ(win32::Utf16ToUtf8(std::u16string(1, u'\xD800') + u"a"), "\xef\xbf\xbd"
                                                                       "a");
    EXPECT_EQ(win32::Utf16ToUtf8(u"a" + std::u16string(1, u'\xDC00')), "a\xef\xbf\xbd");
    EXPECT_EQ(win32::Utf8ToUtf16("\xff"
                                 "b"),
              u"\uFFFDb");
    EXPECT_EQ(win32::Utf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD") << "overlong form";
    EXPECT_EQ(win32::Utf8ToUtf16("\xe2\x82"), u"\uFFFD\uFFFD") << "cut short";
}

TEST(Win32System, ArchitectureOfMachineNames) {
    struct Case {
        const char* machine;
        WORD architecture;
    } cases[] = {
        {"x86_64", PROCESSOR_ARCHITECTURE_AMD64},   {"aarch64", PROCESSOR_ARCHITECTURE_ARM64},
        {"arm64", PROCESSOR_ARCHITECTURE_ARM64},    {"i386", PROCESSOR_ARCHITECTURE_INTEL},
        {"i686", PROCESSOR_ARCHITECTURE_INTEL},     {"i786", PROCESSOR_ARCHITECTURE_UNKNOWN},
        {"armv7l", PROCESSOR_ARCHITECTURE_UNKNOWN}, {"", PROCESSOR_ARCHITECTURE_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::ProcessorArchitectureOfMachine(c.machine), c.architecture) << c.machine;
    }
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    EXPECT_EQ(info.wProcessorArchitecture, win32::ProcessorArchitectureOfMachine(names.machine));
}

TEST(Win32Timing, CounterRunsInNanosecondsAcrossASleep) {
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 1000000000);
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    ASSERT_TRUE(QueryPerformanceCounter(&before));
    Sleep(20);
    ASSERT_TRUE(QueryPerformanceCounter(&after));
    EXPECT_GE(after.QuadPart - before.QuadPart, 20 * frequency.QuadPart / 1000);
}

TEST(Win32Debug, OutputGoesToStandardError) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    std::fflush(stderr);
    const int savedStderr = ::dup(STDERR_FILENO);
    ::dup2(pipeEnds[1], STDERR_FILENO);
    OutputDebugStringA("Error in ReadFile\n");
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    ::close(pipeEnds[1]);
    char buffer[64] = {};
    const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer - 1);
    ::close(pipeEnds[0]);
    EXPECT_EQ(std::string(buffer, got > 0 ? got : 0), "Error in ReadFile\n");
}

} // namespace
