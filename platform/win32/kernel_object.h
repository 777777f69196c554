// Kernel objects behind HANDLE values, and the table of live handles that tells a
// valid handle from a stale or foreign one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/win32/win32.h"

namespace win32 {

class KernelObject {
public:
    KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;
    virtual ~KernelObject() = default;
};

// A flag that threads can wait for: manual reset stays set until reset, automatic
// reset releases one waiter and clears itself.
class Signal {
public:
    Signal(bool manualReset, bool initiallySet) : m_manualReset(manualReset), m_set(initiallySet) {}
    void Set();
    void Reset();
    // Waits without limit when timeout is empty; true when the flag was set in time.
    bool Wait(std::optional<std::chrono::milliseconds> timeout);

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    const bool m_manualReset;
    bool m_set;
};

// Objects that WaitForSingleObject can wait for.
class WaitableObject : public KernelObject {
public:
    virtual Signal& WaitSignal() = 0;
};

// Registers a new object and returns its handle. The object lives until CloseHandle
// and until every call that is using it has returned: a handle closed by one thread
// while another thread's call still works on it stays valid for that call.
HANDLE RegisterHandle(KernelObject* object);

// The live object of a handle, or nullptr (last error ERROR_INVALID_HANDLE) when the
// handle is unknown or names an object of another kind.
std::shared_ptr<KernelObject> LookupAnyHandle(HANDLE handle);

template <class T> std::shared_ptr<T> LookupHandle(HANDLE handle) {
    std::shared_ptr<T> object = std::dynamic_pointer_cast<T>(LookupAnyHandle(handle));
    if (object == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return object;
}

} // namespace win32
