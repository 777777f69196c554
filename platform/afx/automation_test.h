// What only tests and benchmarks do with a dialog, beside the automation interface that the
// shell front end uses too: read a control's state, choose from the window menu, wait a
// while, see the message boxes shown, and type a path into a file picker. In the test
// library (fwload_afx_test), which no program links. No Qt header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/afx/automation.h"

namespace automation {

// Processes events for a while: only for checks that something does NOT happen.
void RunFor(int ms);

// The context-menu item with this id is chosen (WM_SYSCOMMAND); an id without an item is
// sent as the window menu would.
void SendSysCommand(CWnd& dialog, UINT id);

CString ControlText(CWnd& dialog, int id);
bool ControlEnabled(CWnd& dialog, int id);
bool ControlVisible(CWnd& dialog, int id);
int ProgressPos(CWnd& dialog, int id);
int CheckState(CWnd& dialog, int id);

// Every message box shown since the last clear, with its answer once it has closed.
std::vector<MessageBoxSeen> MessageBoxesSeen();
void ClearMessageBoxesSeen();
bool MessageBoxOpen();

// A path typed into the next picker, which chooses it as it would for the operator (so a
// missing file under OFN_FILEMUSTEXIST ends as a cancel), or std::nullopt (cancel).
void QueueFilePickerAnswer(std::optional<std::string> path);

} // namespace automation
