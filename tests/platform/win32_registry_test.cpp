// The read-only registry view of the serial-port map, from a map file and from sysfs.
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "platform/linux/serialcomm_map.h"
#include "text/utf.h"
#include "platform/win32/win32.h"
#include "tests/platform/win32_test_files.h"

namespace {

namespace fs = std::filesystem;

constexpr const WCHAR* SERIALCOMM = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Value {
    std::u16string name;
    std::u16string data;
    bool operator==(const Value&) const = default;
};

// The values the key shows now, read as the port scan reads them; empty when the key
// cannot be opened.
std::optional<std::vector<Value>> ReadKey(const WCHAR* path = SERIALCOMM) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::vector<Value> values;
    for (DWORD index = 0;; ++index) {
        WCHAR name[255];
        BYTE data[510];
        DWORD nameChars = 255;
        DWORD dataBytes = 510;
        DWORD type = 0;
        if (RegEnumValueW(key, index, name, &nameChars, nullptr, &type, data, &dataBytes) !=
            ERROR_SUCCESS) {
            break;
        }
        EXPECT_EQ(type, REG_SZ);
        values.push_back({std::u16string(name, nameChars),
                          std::u16string(reinterpret_cast<const char16_t*>(data))});
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    return values;
}

class SerialCommFile : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("FWLOAD_SERIALCOMM", MapPath().c_str(), 1); }
    void TearDown() override { ::unsetenv("FWLOAD_SERIALCOMM"); }
    std::string MapPath() const { return (folder.Path() / "serialcomm").string(); }

    ScratchFolder folder;
};

TEST_F(SerialCommFile, ValuesInFileOrderReadAfreshAtEveryOpen) {
    EXPECT_EQ(ReadKey(), std::nullopt) << "a missing file is a missing key";

    folder.Write("serialcomm", "\\Device\\Serial0=ttyS0\n\n\\Device\\USBSER000=/dev/pts/7\n");
    const std::vector<Value> first{{u"\\Device\\Serial0", u"ttyS0"},
                                   {u"\\Device\\USBSER000", u"/dev/pts/7"}};
    EXPECT_EQ(ReadKey(), first);

    folder.Write("serialcomm", "\\Device\\USBSER001=ttyACM1\n");
    const std::vector<Value> second{{u"\\Device\\USBSER001", u"ttyACM1"}};
    EXPECT_EQ(ReadKey(), second);

    fs::remove(MapPath());
    EXPECT_EQ(ReadKey(), std::nullopt);
}

TEST_F(SerialCommFile, OnlyTheSerialCommKeyExistsWhateverTheLetterCase) {
    folder.Write("serialcomm", "\\Device\\USBSER000=ttyACM0\n");
    EXPECT_TRUE(ReadKey(u"hardware\\devicemap\\serialcomm").has_value());
    EXPECT_FALSE(ReadKey(u"HARDWARE\\DEVICEMAP").has_value());
    EXPECT_FALSE(ReadKey(u"SOFTWARE\\fwload").has_value());
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)), SERIALCOMM,
                            0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(SerialCommFile, EnumerationReportsSizesAndShortBuffers) {
    folder.Write("serialcomm", "\\Device\\USBSER000=ttyACM0\n");
    const DWORD nameLength = 17; // \Device\USBSER000
    const DWORD dataBytes = 8 * sizeof(WCHAR);
    struct Case {
        const char* what;
        DWORD index, nameCapacity, dataCapacity;
        LONG result;
        DWORD nameOut, dataOut;
    } cases[] = {
        {"fits exactly", 0, nameLength + 1, dataBytes, ERROR_SUCCESS, nameLength, dataBytes},
        {"no room for the name's NUL", 0, nameLength, 510, ERROR_MORE_DATA, nameLength, 510},
        {"data too small", 0, 255, dataBytes - 1, ERROR_MORE_DATA, 255, dataBytes},
        {"past the end", 1, 255, 510, ERROR_NO_MORE_ITEMS, 255, 510},
    };
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, SERIALCOMM, 0, KEY_READ | KEY_WOW64_32KEY, &key),
              ERROR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WCHAR name[255];
        BYTE data[510];
        DWORD nameChars = c.nameCapacity;
        DWORD dataSize = c.dataCapacity;
        EXPECT_EQ(RegEnumValueW(key, c.index, name, &nameChars, nullptr, nullptr, data, &dataSize),
                  c.result);
        EXPECT_EQ(nameChars, c.nameOut);
        EXPECT_EQ(dataSize, c.dataOut);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(std::u16string(name), u"\\Device\\USBSER000");
            EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(data)), u"ttyACM0");
        }
    }
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(SerialCommFile, PortFilterLeavesOnlyThatPortAlsoThroughALink) {
    // A plain file stands in for the device node; a link to it names the same port.
    const fs::path node = folder.Write("ttyACM7", "");
    const fs::path link = folder.Path() / "by-id-px41dn";
    fs::create_symlink(node, link);
    folder.Write("serialcomm", "\\Device\\USBSER000=ttyACM0\n\\Device\\USBSER001=" + node.string() +
                                   "\n\\Device\\USBSER002=/dev/pts/99\n");
    struct Case {
        std::string filter;
        std::vector<Value> expected;
    };
    const Case cases[] = {
        {node.string(), {{u"\\Device\\USBSER001", win32::Utf8ToUtf16(node.string())}}},
        {link.string(), {{u"\\Device\\USBSER001", win32::Utf8ToUtf16(node.string())}}},
        {"/dev/ttyACM0", {{u"\\Device\\USBSER000", u"ttyACM0"}}},
        {(folder.Path() / "other").string(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        fwlinux::SetSerialPortFilter(c.filter);
        EXPECT_EQ(ReadKey(), c.expected);
    }
    fwlinux::SetSerialPortFilter("");
    EXPECT_EQ(ReadKey()->size(), 3U);
}

} // namespace
