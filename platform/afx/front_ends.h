// The ways the program's dialog can be run: in a window, or unshown for a shell front
// end. No Qt header.
#pragma once

#include <functional>

namespace afx {

// The window: the Qt application, then the framework's application object; the process's
// exit status.
int RunWindowedApplication(int argc, char** argv);

// A Qt application on the offscreen platform (whatever QT_QPA_PLATFORM says), on which
// body() runs as the user-interface thread and drives dialogs through the test seams
// (automation.h); the process's exit status is body()'s result.
int RunOffscreen(int argc, char** argv, const std::function<int()>& body);

} // namespace afx
