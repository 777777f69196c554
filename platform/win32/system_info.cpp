/*
 * Fills SYSTEM_INFO from uname, sysconf and the thread library, turning the kernel's machine name
 * into a Windows architecture code.
 */
#include "platform/win32/system_info.h"

#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "platform/win32/win32.h"

namespace win32 {

WORD ProcessorArchitectureOfMachine(std::string_view machine) {
    if (machine == "x86_64") {
        return PROCESSOR_ARCHITECTURE_AMD64;
    }
    if (machine == "aarch64" || machine == "arm64") {
        return PROCESSOR_ARCHITECTURE_ARM64;
    }
    // The length is tested first, which keeps the indexing within the view. "i686" passes; "i786"
    // fails on its second character and ends as unknown.
    if (machine.size() == 4 && machine[0] == 'i' && machine[1] >= '3' && machine[1] <= '6' &&
        machine.substr(2) == "86") {
        return PROCESSOR_ARCHITECTURE_INTEL;
    }
    return PROCESSOR_ARCHITECTURE_UNKNOWN;
}

} // namespace win32

// The record is zeroed first, so fields not assigned below, such as the address range and the
// processor mask, read as 0.
void GetNativeSystemInfo(SYSTEM_INFO* systemInfo) {
    *systemInfo = SYSTEM_INFO{};
    struct utsname names {};
    systemInfo->wProcessorArchitecture = ::uname(&names) == 0
                                             ? win32::ProcessorArchitectureOfMachine(names.machine)
                                             : PROCESSOR_ARCHITECTURE_UNKNOWN;
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    systemInfo->dwPageSize = static_cast<DWORD>(pageSize);
    systemInfo->dwAllocationGranularity = static_cast<DWORD>(pageSize);
    systemInfo->dwNumberOfProcessors = std::thread::hardware_concurrency();
}
