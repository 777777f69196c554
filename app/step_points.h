// Points in the threads' steps at which a test can act, to force an interleaving that the
// scheduler gives only now and then. Nothing happens at them unless a test installs a
// hook; the hook runs on the thread that reaches the point.
#pragma once

enum class StepPoint {
    ReplyPublished, // user-interface thread: a delivery has been handed to the worker
    PortPurged,     // any thread: a port object's Purge has done its work
    RunStarted,     // worker: the run has disabled DOWNLOAD and started timer 2
    RunEnding,      // worker: g_downloading is 0, the dialog not yet told (WM_DOWNLOAD_ENDED)
    RunEnded,       // worker: its very last step; nothing of the dialog is touched after it
};

using StepHook = void (*)(StepPoint);

// Installs the hook (nullptr removes it).
void InstallStepHook(StepHook hook);
void ReachStepPoint(StepPoint point);
