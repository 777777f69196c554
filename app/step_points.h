// Points in the threads' steps at which a test can act, to force an interleaving that the
// scheduler gives only now and then, and at which a benchmark takes the time. Nothing
// happens at them unless a hook is installed; the hook runs on the thread that reaches
// the point.
#pragma once

enum class StepPoint {
    ReplyPublished, // user-interface thread: a delivery has been handed to the worker
    PortPurged,     // any thread: a port object's Purge has done its work
    RunStarted,     // worker: the run has disabled DOWNLOAD and started timer 2
    RunEnding,      // worker: g_downloading is 0, the dialog not yet told (WM_DOWNLOAD_ENDED)
    RunEnded,       // worker: its very last step; nothing of the dialog is touched after it
    // Where a transfer's time goes: each pair brackets one step.
    BytesReceived,    // receive thread: bytes read, the notice about to be sent
    PortDataHandling, // user-interface thread: the reply handler has been entered
    ReplyTaken,       // worker: a wait has seen the reply
    WriteStarting,    // worker: about to write a request to the port
    WriteDone,        // worker: the write has completed
    PurgeStarting,    // worker: about to purge the port
    PurgeDone,        // worker: the purge has completed
    PauseStarting,    // worker: a mandated pause begins
    PauseEnded,       // worker: the pause is over
    ProgressShown,    // user-interface thread: the progress bar and status log were refreshed
};

using StepHook = void (*)(StepPoint);

// Installs the hook (nullptr removes it).
void InstallStepHook(StepHook hook);
void ReachStepPoint(StepPoint point);
