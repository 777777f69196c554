/*
 * Keeps the process-wide table of live handles and the signal on which waits block. RegisterHandle
 * puts an object into the table, lookups hand out shared references to it, and CloseHandle takes
 * it out. WaitForSingleObject holds such a reference while it blocks, so closing the handle
 * meanwhile does not destroy the signal.
 */
#include "platform/win32/kernel_object.h"

#include <unordered_map>

namespace win32 {
namespace {

struct HandleTable {
    std::mutex lock;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> live;
};

// Never destroyed: threads may still close handles while the process exits.
HandleTable& Table() {
    static auto* table = new HandleTable;
    return *table;
}

} // namespace

void Signal::Set() {
    {
        std::lock_guard guard(m_lock);
        m_set = true;
    }
    // Wakes every waiter; with automatic reset the first to retake the lock clears the flag, and
    // the others go on waiting.
    m_changed.notify_all();
}

void Signal::Reset() {
    std::lock_guard guard(m_lock);
    m_set = false;
}

bool Signal::Wait(std::optional<std::chrono::milliseconds> timeout) {
    std::unique_lock guard(m_lock);
    auto isSet = [this] { return m_set; };
    if (!timeout) {
        m_changed.wait(guard, isSet);
    } else if (!m_changed.wait_for(guard, *timeout, isSet)) {
        return false;
    }
    // Still under the lock that saw the flag set, so one Set() cannot release two waiters.
    if (!m_manualReset) {
        m_set = false;
    }
    return true;
}

// Takes ownership of the object, whose address serves as the handle.
HANDLE RegisterHandle(KernelObject* object) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    table.live.emplace(object, std::shared_ptr<KernelObject>(object));
    return object;
}

std::shared_ptr<KernelObject> LookupAnyHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.live.find(handle);
    return found != table.live.end() ? found->second : nullptr;
}

} // namespace win32

BOOL CloseHandle(HANDLE handle) {
    win32::HandleTable& table = win32::Table();
    std::shared_ptr<win32::KernelObject> object;
    {
        std::lock_guard guard(table.lock);
        const auto found = table.live.find(handle);
        if (found == table.live.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        object = std::move(found->second);
        table.live.erase(found);
    }
    // Destroyed here, outside the table's lock, unless a call in progress still uses it.
    object.reset();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    auto object = win32::LookupHandle<win32::WaitableObject>(handle);
    if (object == nullptr) {
        return WAIT_FAILED;
    }
    // Left empty for INFINITE; 0 milliseconds tests the signal without blocking.
    std::optional<std::chrono::milliseconds> timeout;
    if (milliseconds != INFINITE) {
        timeout = std::chrono::milliseconds(milliseconds);
    }
    return object->WaitSignal().Wait(timeout) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
