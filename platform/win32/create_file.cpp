// CreateFileW: the device namespace "\\.\" selects a communications device, anything
// else is a regular file.
#include <string>

#include "platform/win32/comm_device.h"
#include "platform/win32/regular_file.h"
#include "platform/win32/utf.h"

namespace {

constexpr std::u16string_view DEVICE_PREFIX = u"\\\\.\\";

// "\\.\ttyACM0" is /dev/ttyACM0; "\\.\/dev/pts/7" is that absolute path.
std::string DevicePath(std::u16string_view name) {
    std::string path = win32::Utf16ToUtf8(name);
    return path.starts_with('/') ? path : "/dev/" + path;
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view name(fileName);
    if (name.starts_with(DEVICE_PREFIX)) {
        auto* device = win32::CommDevice::Open(DevicePath(name.substr(DEVICE_PREFIX.size())));
        return device != nullptr ? win32::RegisterHandle(device) : INVALID_HANDLE_VALUE;
    }
    if ((desiredAccess & GENERIC_WRITE) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* file = win32::RegularFile::Open(win32::Utf16ToUtf8(name));
    return file != nullptr ? win32::RegisterHandle(file) : INVALID_HANDLE_VALUE;
}
