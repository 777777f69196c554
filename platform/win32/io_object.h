// Kernel objects that ReadFile and WriteFile work on: regular files and
// communications devices.
#pragma once

#include "platform/win32/kernel_object.h"

namespace win32 {

class IoObject : public KernelObject {
public:
    // Both complete before they return. On failure they set the last error and
    // return false; done holds what was transferred before the failure.
    virtual bool Read(void* buffer, DWORD count, DWORD& done) = 0;
    virtual bool Write(const void* buffer, DWORD count, DWORD& done) = 0;
};

// The Windows error that stands for an errno value.
DWORD ErrorFromErrno(int error);

} // namespace win32
