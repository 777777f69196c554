// The application object's life in the process: from the entry point's point of view.
#pragma once

namespace afx {

// Runs the application object: InitInstance, then (if it asks for one) a loop until its
// dialogs have gone, then ExitInstance; the process's exit status.
int RunApplication();

} // namespace afx
