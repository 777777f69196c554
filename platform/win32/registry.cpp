// The read-only registry view: one key, the serial-port map, whose values are taken
// from Linux's port map (platform/linux) when the key is opened.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/linux/serialcomm_map.h"
#include "platform/win32/kernel_object.h"
#include "text/utf.h"

namespace {

constexpr std::u16string_view SERIALCOMM_PATH = u"HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct RegistryValue {
    std::u16string name;
    std::u16string data;
};

class RegistryKey : public win32::KernelObject {
public:
    explicit RegistryKey(std::vector<RegistryValue> values) : values(std::move(values)) {}
    const std::vector<RegistryValue> values;
};

char16_t AsciiUpper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SamePath(std::u16string_view left, std::u16string_view right) {
    return std::ranges::equal(
        left, right, [](char16_t a, char16_t b) { return AsciiUpper(a) == AsciiUpper(b); });
}

std::shared_ptr<RegistryKey> LookupKey(HKEY key) {
    return std::dynamic_pointer_cast<RegistryKey>(
        win32::LookupAnyHandle(reinterpret_cast<HANDLE>(key)));
}

} // namespace

// The WOW64 view flags make no difference: there is one view.
LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, HKEY* result) {
    if (key != HKEY_LOCAL_MACHINE || subKey == nullptr || !SamePath(subKey, SERIALCOMM_PATH)) {
        return ERROR_FILE_NOT_FOUND;
    }
    const fwlinux::SerialCommMap map = fwlinux::CurrentSerialCommMap();
    if (!map) {
        return ERROR_FILE_NOT_FOUND;
    }
    // A name is text; a device's name is a path, whose bytes come back unchanged from
    // CreateFileW (win32::PathBytesToUtf16).
    std::vector<RegistryValue> values;
    for (const fwlinux::SerialCommValue& value : *map) {
        values.push_back({win32::Utf8ToUtf16(value.name), win32::PathBytesToUtf16(value.data)});
    }
    *result = reinterpret_cast<HKEY>(win32::RegisterHandle(new RegistryKey(std::move(values))));
    return ERROR_SUCCESS;
}

// Values are REG_SZ: the data is the UTF-16 text with its terminating NUL. The name's
// length comes back in characters without the NUL, the data's in bytes with it.
LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                   LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes) {
    const std::shared_ptr<RegistryKey> opened = LookupKey(key);
    if (opened == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    if (valueName == nullptr || valueNameChars == nullptr || reserved != nullptr ||
        (data != nullptr && dataBytes == nullptr)) {
        return ERROR_INVALID_PARAMETER;
    }
    if (index >= opened->values.size()) {
        return ERROR_NO_MORE_ITEMS;
    }
    const RegistryValue& value = opened->values[index];
    if (value.name.size() + 1 > *valueNameChars) {
        return ERROR_MORE_DATA;
    }
    const DWORD bytesNeeded = static_cast<DWORD>((value.data.size() + 1) * sizeof(char16_t));
    if (data != nullptr && bytesNeeded > *dataBytes) {
        *dataBytes = bytesNeeded;
        return ERROR_MORE_DATA;
    }
    std::copy(value.name.begin(), value.name.end(), valueName);
    valueName[value.name.size()] = u'\0';
    *valueNameChars = static_cast<DWORD>(value.name.size());
    if (type != nullptr) {
        *type = REG_SZ;
    }
    if (data != nullptr) {
        std::memcpy(data, value.data.c_str(), bytesNeeded);
    }
    if (dataBytes != nullptr) {
        *dataBytes = bytesNeeded;
    }
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
    if (LookupKey(key) == nullptr) {
        return ERROR_INVALID_HANDLE;
    }
    CloseHandle(reinterpret_cast<HANDLE>(key));
    return ERROR_SUCCESS;
}
