/*
 * Implements events as registered objects that each hold one win32::Signal. Setting and resetting
 * look the object up by handle and change that signal, which WaitForSingleObject reaches through
 * WaitSignal().
 */
#include "platform/win32/kernel_object.h"

namespace {

class EventObject : public win32::WaitableObject {
public:
    EventObject(bool manualReset, bool initiallySet) : m_signal(manualReset, initiallySet) {}
    win32::Signal& WaitSignal() override { return m_signal; }

private:
    win32::Signal m_signal;
};

} // namespace

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR) {
    return win32::RegisterHandle(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE event) {
    // The shared pointer keeps the event alive during the call, even if another thread closes the
    // handle.
    auto object = win32::LookupHandle<EventObject>(event);
    if (object == nullptr) {
        return FALSE;
    }
    object->WaitSignal().Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE event) {
    auto object = win32::LookupHandle<EventObject>(event);
    if (object == nullptr) {
        return FALSE;
    }
    object->WaitSignal().Reset();
    return TRUE;
}
