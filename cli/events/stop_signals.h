// SIGINT, SIGTERM and SIGHUP (the terminal went away) ask a scripted run to stop as EXIT
// does, instead of killing the process in the middle of a write. One that was ignored when
// fwload started (nohup, a background job) stays ignored. SIGPIPE is ignored.
#pragma once

namespace fwcli {

void InstallStopSignals();
// The signal that asked to stop, or 0.
int StopSignal();

} // namespace fwcli
