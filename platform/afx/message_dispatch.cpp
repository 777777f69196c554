#include "platform/afx/message_dispatch.h"

#include <vector>

#include "platform/afx/window_table.h"

namespace afx {
namespace {

// Handlers can nest (a handler sends another message): a stack, on the user-interface
// thread only.
std::vector<CurrentMessage>& messagesBeingHandled() {
    static auto* stack = new std::vector<CurrentMessage>;
    return *stack;
}

} // namespace

LRESULT DispatchMessageTo(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto record = FindWindowRecord(hwnd);
    if (record == nullptr || record->owner == nullptr) {
        return 0;
    }
    CWnd* const receiver = record->owner;
    messagesBeingHandled().push_back(CurrentMessage{hwnd, message, wParam, lParam});
    const LRESULT result = receiver->WindowProc(message, wParam, lParam);
    messagesBeingHandled().pop_back();
    return result;
}

void NotifyCommand(HWND dialog, int id, HWND control) {
    DispatchMessageTo(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                      reinterpret_cast<LPARAM>(control));
}

const CurrentMessage* MessageBeingHandled() {
    const auto& stack = messagesBeingHandled();
    return stack.empty() ? nullptr : &stack.back();
}

} // namespace afx
