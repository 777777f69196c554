// Text conversion, the performance counter, the native architecture, debug output.
#include <cstdio>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/win32/system_info.h"
#include "text/utf.h"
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

// File names are bytes: any bytes go through UTF-16 and come back unchanged, valid
// UTF-8 as its characters, every other byte as the lone surrogate U+DC00 + byte.
TEST(Win32Text, PathBytesRoundTripExactly) {
    const auto escape = [](unsigned byte) { return std::u16string(1, char16_t(0xDC00 + byte)); };
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string utf16;
    } cases[] = {
        {"empty", "", u""},
        {"ASCII", "/tmp/fw.EFM", u"/tmp/fw.EFM"},
        {"two- and three-byte characters", "Gr\xC3\xBC\xC3\x9F-\xE2\x82\xAC", u"Grüß-€"},
        {"a four-byte character", "\xF0\x9F\x93\xA1.EFM", u"\U0001F4E1.EFM"},
        {"U+FFFD itself", "\xEF\xBF\xBD", u"\uFFFD"},
        {"Latin-1", "fw-\xE9.EFM", u"fw-" + escape(0xE9) + u".EFM"},
        {"invalid between valid", "\xC3\xA9\xE9\xC3\xA9", u"é" + escape(0xE9) + u"é"},
        {"a four-byte character, then an invalid byte", "\xF0\x9F\x93\xA1\xE9",
         u"\U0001F4E1" + escape(0xE9)},
        {"two-byte sequence cut short at the end", "a\xC3", u"a" + escape(0xC3)},
        {"three-byte sequence cut short",
         "\xE2\x82"
         "a",
         escape(0xE2) + escape(0x82) + u"a"},
        {"four-byte sequence cut short", "\xF0\x9F\x93",
         escape(0xF0) + escape(0x9F) + escape(0x93)},
        {"a lone continuation byte", "\x80", escape(0x80)},
        {"an encoded high surrogate", "\xED\xA0\x80", escape(0xED) + escape(0xA0) + escape(0x80)},
        // The UTF-8 form of an escape is no escape: its bytes are escaped one by one.
        {"an encoded U+DCE9", "\xED\xB3\xA9", escape(0xED) + escape(0xB3) + escape(0xA9)},
        {"overlong '/' in two bytes", "\xC0\xAF", escape(0xC0) + escape(0xAF)},
        {"overlong '/' in three bytes", "\xE0\x80\xAF", escape(0xE0) + escape(0x80) + escape(0xAF)},
        {"overlong '/' in four bytes", "\xF0\x80\x80\xAF",
         escape(0xF0) + escape(0x80) + escape(0x80) + escape(0xAF)},
        {"above U+10FFFF", "\xF4\x90\x80\x80",
         escape(0xF4) + escape(0x90) + escape(0x80) + escape(0x80)},
        {"FE and FF", "\xFE\xFF", escape(0xFE) + escape(0xFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(win32::PathBytesToUtf16(c.bytes), c.utf16);
        EXPECT_EQ(win32::Utf16ToPathBytes(c.utf16), c.bytes);
    }
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const std::string alone(1, static_cast<char>(byte));
        EXPECT_EQ(win32::PathBytesToUtf16(alone), escape(byte));
        EXPECT_EQ(win32::Utf16ToPathBytes(win32::PathBytesToUtf16(alone)), alone);
    }
    std::mt19937 random(2208); // seeded: a failure replays
    for (int round = 0; round < 5000; ++round) {
        std::string bytes(random() % 12, '\0');
        for (char& b : bytes) {
            // Mostly the bytes UTF-8 is made of, so that valid sequences occur too.
            const unsigned pick = random() % 4;
            b = static_cast<char>(pick == 0 ? random() % 0x80 : 0x80 + random() % 0x80);
        }
        ASSERT_EQ(win32::Utf16ToPathBytes(win32::PathBytesToUtf16(bytes)), bytes) << round;
    }
}

TEST(Win32Text, SurrogatesThatStandForNoByteBecomeReplacementCharacters) {
    EXPECT_EQ(win32::Utf16ToPathBytes(std::u16string(1, u'\xD800') + u"a"), "\xEF\xBF\xBD"
                                                                            "a");
    EXPECT_EQ(win32::Utf16ToPathBytes(std::u16string(1, u'\xDC7F')), "\xEF\xBF\xBD");
}

TEST(Win32Text, ValidUtf8ReplacesEachInvalidByte) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string shown;
    } cases[] = {
        {"fw.EFM", true, "fw.EFM"},
        {"Gr\xC3\xBC\xC3\x9F-\xF0\x9F\x93\xA1", true, "Gr\xC3\xBC\xC3\x9F-\xF0\x9F\x93\xA1"},
        {"fw-\xE9.EFM", false, "fw-\xEF\xBF\xBD.EFM"},
        {"\xE2\x82", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(win32::IsValidUtf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(win32::ValidUtf8(c.bytes), c.shown) << c.bytes;
    }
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
