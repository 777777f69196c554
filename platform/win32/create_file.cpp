// CreateFileW: the device namespace "\\.\" selects a communications device, anything
// else is a regular file. Names are paths: their bytes come back exactly as they went
// into UTF-16 (win32::PathBytesToUtf16).
#include <string>

#include "platform/linux/device_path.h"
#include "platform/win32/comm_device.h"
#include "platform/win32/regular_file.h"
#include "text/utf.h"

namespace {

// "\\.\ttyACM0" is /dev/ttyACM0; "\\.\/dev/pts/7" is that absolute path.
std::string CommDevicePath(std::u16string_view deviceName) {
    if (deviceName.starts_with(win32::DEVICE_PREFIX)) {
        deviceName.remove_prefix(win32::DEVICE_PREFIX.size());
    }
    return fwlinux::DevicePath(win32::Utf16ToPathBytes(deviceName));
}

} // namespace

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD creationDisposition, DWORD, HANDLE) {
    if (fileName == nullptr || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::u16string_view name(fileName);
    if (name.starts_with(win32::DEVICE_PREFIX)) {
        auto* device = win32::CommDevice::Open(CommDevicePath(name));
        return device != nullptr ? win32::RegisterHandle(device) : INVALID_HANDLE_VALUE;
    }
    if ((desiredAccess & GENERIC_WRITE) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    auto* file = win32::RegularFile::Open(win32::Utf16ToPathBytes(name));
    return file != nullptr ? win32::RegisterHandle(file) : INVALID_HANDLE_VALUE;
}
