// Driving the dialog framework from code: run the event loop until a condition holds,
// click a control by id, answer message boxes and hand files to pickers. The shell front
// end drives the unshown dialog through it, and the tests do the same; what only tests and
// benchmarks use (reading a control's state, the boxes seen, typed picker answers) is in
// automation_test.h, which the programs do not link. No Qt header.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/afx/afxwin.h"

namespace automation {

// A QApplication exists (on the offscreen platform unless QT_QPA_PLATFORM says otherwise)
// and the calling thread is the user-interface thread.
void EnsureApplication();

// Processes events (timers, sent messages, clicks) until condition() holds or the time is
// up; returns condition(). A message box or picker that opens meanwhile runs its own loop
// on top: RunUntil returns only after it has closed, so act on an open box from the
// message-box answerer.
// The condition is checked every pollMs: a benchmark asks rarely, so as not to weigh on
// what it measures.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs, int pollMs = 2);

// A real click on the control: it reaches whatever lies on top at the control's centre;
// an auto check box toggles first, then BN_CLICKED reaches the message map. A disabled
// or hidden control ignores it.
void Click(CWnd& dialog, int id);
// A click on the check box only when it is not ticked: as an operator ticks a box that has
// to be ticked, whatever it showed before.
void Tick(CWnd& dialog, int id);

// Message boxes: every box shown is recorded (answer 0 while it is open); the answerer
// is asked every few milliseconds while the box is open (also inside nested loops) and
// closes it with the first answer it gives. The default answerer answers IDOK at once.
struct MessageBoxSeen {
    CString text;
    UINT type; // MB_ICONEXCLAMATION etc.
    int answer;
};
void SetMessageBoxAnswerer(std::function<std::optional<int>(const MessageBoxSeen&)> answerer);

// File pickers: each picker takes the next queued answer. Without a queued answer the
// picker waits for the user.
// The file handed over as its bytes, with no picker shown: DoModal gives IDOK with this
// path, made absolute from the current folder, and `name` as the file's name (its last
// component when `name` is empty). Under OFN_FILEMUSTEXIST a path that is no existing file
// (or is a folder) gives IDCANCEL.
// The way a program hands over a file it was given: typing cannot carry every name. A
// program that holds the file open hands /proc/self/fd/N with the file's own name.
void QueueFileHandedToPicker(std::string path, std::string name = {});
struct FilePickerSeen {
    CString filter;              // the filter as the picker shows it
    CString initialName;         // the file-name box when the picker opened
    CString answer;              // the path given (absolute), empty for a cancel
    bool accepted;               // the picker ended with IDOK
    std::vector<CString> listed; // files the picker listed in the answer's folder (none
                                 // for a file handed over)
};
std::vector<FilePickerSeen> FilePickersSeen();
void ClearFilePickersSeen();

} // namespace automation
