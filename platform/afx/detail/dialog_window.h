// A dialog's window from creation to destruction: built from its template, run modally
// or modelessly, ended, destroyed. User-interface thread only.
#pragma once

#include "platform/afx/afxwin.h"

class QWidget;

namespace afx {

// Builds the dialog's window (widgets, controls, window records) and attaches it to
// `dialog`; nullptr when the template does not exist or there is no user interface.
HWND CreateDialogWindow(CDialog& dialog, UINT templateId, HWND ownerWindow);

// Shows the dialog and runs it until EndDialog; then destroys it and returns the result.
INT_PTR RunModalDialog(HWND hwnd, BOOL focusFirstControl);
// Shows a modeless dialog if its template says it is visible.
void ShowModelessDialog(HWND hwnd, BOOL focusFirstControl);

// Ends the dialog with the result: closes what it has open on top (pickers, message
// boxes, dialogs it owns); a modal dialog's loop ends, a modeless dialog is destroyed.
void EndDialogWindow(HWND hwnd, int result);

enum class WidgetDeletion { Now, Later };
// Destroys the window: WM_DESTROY (if sendDestroy), dialogs it owns, its timers and
// controls; then it no longer exists and callers waiting for it are released.
void DestroyDialogWindow(HWND hwnd, bool sendDestroy, WidgetDeletion deletion);

// Ownerless dialogs and boxes belong to the main window or the newest dialog.
QWidget* OwnerWidgetFor(HWND requestedOwner);

} // namespace afx
