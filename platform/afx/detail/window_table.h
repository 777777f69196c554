// The framework's table of live windows (HWND -> record) and the calls that other
// threads hand to the user-interface thread. Windows and pending calls share one lock, so
// a call is either refused because its window is gone or cancelled when the window goes.
//
// Data crosses threads only under std::mutex / std::condition_variable (which
// ThreadSanitizer sees); an eventfd wakes the user-interface thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/afx/afxwin.h"
#include "platform/afx/detail/dialog_units.h"

class QEventLoop;
class QTimer;

namespace afx {

enum class ControlKind {
    Dialog,
    PushButton,
    CheckBox,
    GroupBox,
    Edit,
    MultiLineEdit,
    Static,
    Progress
};

struct SystemMenuItem {
    UINT flags;
    UINT_PTR id;
    std::u16string text;
};

// What the framework keeps of one window. Except for the fields set at registration
// (hwnd, parent, kind, controlId), a record is used only on the user-interface thread.
struct WindowRecord {
    HWND hwnd = nullptr;
    HWND parent = nullptr; // a control's dialog, a dialog's owner
    ControlKind kind = ControlKind::Dialog;
    int controlId = 0;
    int templateIndex = -1;
    DWORD style = 0;

    CWnd* owner = nullptr; // the object whose message map receives the window's messages
    QPointer<QWidget> widget;
    std::u16string text; // exactly as the program set it
    int selStart = 0;    // edits: the selection, in text units
    int selEnd = 0;
    // Edits: what the widget shows, brought up to date once per turn of the event loop.
    QString shownText;
    bool displayQueued = false;
    bool caretQueued = false; // the caret is to be shown (and scrolled into view)
    int progressLow = 0;      // progress bars
    int progressHigh = 100;
    int progressPos = 0;

    // Dialogs only.
    std::vector<HWND> controls; // in template order
    DialogBaseUnits baseUnits{};
    std::map<UINT_PTR, QTimer*> timers;
    HICON bigIcon = nullptr;
    HICON smallIcon = nullptr;
    bool hasSystemMenu = false;
    std::vector<SystemMenuItem> systemMenu;
    QEventLoop* modalLoop = nullptr;
    bool endRequested = false;
    int result = 0;
};

// Registers the record under a new id and returns it; the first dialog created while it
// is the application's main window is remembered as the main window.
HWND RegisterWindow(std::shared_ptr<WindowRecord> record, bool isMainWindow);
// The live record of a window, or nullptr.
std::shared_ptr<WindowRecord> FindWindowRecord(HWND hwnd);
bool IsLiveWindow(HWND hwnd);
// Removes the window: from now on it does not exist, calls waiting for it are released.
void UnregisterWindow(HWND hwnd);
// The live dialogs in order of creation.
std::vector<HWND> LiveDialogs();
// The application's main window while it exists, else nullptr.
HWND MainWindow();
// The window that owns message boxes and pickers: the main window while it exists, else
// the most recently created live dialog; nullptr when no dialog exists.
HWND DefaultOwnerWindow();

// The thread that runs the user interface (the one that created the QApplication).
void AttachUiThread();
bool IsUiThread();
// No call is handed to the user-interface thread any more; waiting callers are released.
void ShutDownUi();

// Runs work on the user-interface thread on behalf of window `target` (nullptr: of no
// window) and waits until it ran. False, without running it (or without waiting for its
// end), when the window does not exist or goes away first, or the interface is shut down.
bool RunOnUiThread(HWND target, std::function<void()> work);

// As RunOnUiThread, with a result: fallback when the work did not run.
template <class T> T CallOnUiThread(HWND target, T fallback, std::function<T()> work) {
    auto result = std::make_shared<T>(fallback);
    const bool ran = RunOnUiThread(target, [result, work = std::move(work)] { *result = work(); });
    return ran ? *result : fallback;
}

// As RunOnUiThread and CallOnUiThread for an operation on a window. An object without a
// window (the inert window that GetDlgItem gives once its dialog has gone) has nothing to
// act on: the call does nothing, also from a worker while the user-interface thread waits
// for that worker to end.
inline bool RunOnWindow(HWND window, std::function<void()> work) {
    return window != nullptr && RunOnUiThread(window, std::move(work));
}
template <class T> T CallOnWindow(HWND window, T fallback, std::function<T()> work) {
    return window != nullptr ? CallOnUiThread<T>(window, std::move(fallback), std::move(work))
                             : fallback;
}

} // namespace afx
