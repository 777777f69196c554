// What the download worker needs of the world around it: the port, time and the operator.
// The dialog's link makes exactly the calls the window makes; the simulator of whole
// updates provides another, under virtual time.
#pragma once

#include <cstdint>

#include "platform/afx/afxwin.h"
#include "app/updater_listener.h"

// What the worker reports of its run goes to the link as well: the window's passes it on to
// the dialog's listener, the simulator checks it.
class WorkerLink : public UpdaterListener {
public:
    // The port. Both are one step against a stop request: once a stop was requested,
    // nothing more reaches the device. Purge returns the reply bytes that came since the
    // previous Purge, those it discarded included.
    virtual int Purge() = 0;
    virtual void Write(const void* data, DWORD length) = 0;

    // The window is closing: the run ends without a word.
    virtual bool StopRequested() const = 0;
    // The device is gone: its port hung up or left the serial-port map.
    virtual bool PortGone() const = 0;
    // What the device's banners have told of its model: whether it takes the database,
    // radar and WiFi kinds. A banner that comes while the worker waits can tell it.
    virtual DeviceModel Model() const = 0;
    // The model's name as the banner that told it came, its padding included; empty while
    // untold.
    virtual CString ModelName() const = 0;

    // A mandated pause, never shorter than laid down (transfer/pause_timer.h); ends early
    // on a stop or a lost port.
    virtual void DelayMicroseconds(double us) = 0;
    // A scheduler sleep.
    virtual void SleepMilliseconds(DWORD ms) = 0;

    // Reply waits: the count moves on whenever a reply, a tick, a stop or a lost port
    // may have changed what the worker waits for. A waiter reads the count, tests its
    // condition, then awaits a count other than the one it read.
    virtual std::uint32_t WakeCount() const = 0;
    virtual void AwaitWake(std::uint32_t seen) = 0;
    // A reply wait of limitTicks begins (g_tickCount has just been set to 0) and ends.
    virtual void WaitBegins(unsigned /*limitTicks*/) {}
    virtual void WaitEnds(bool /*timedOut*/) {}

    // The operator's side.
    virtual void EnableDownload(bool enable) = 0;
    virtual void StartProgressTimer() = 0;
    virtual void StopProgressTimer() = 0;
    virtual int MessageBox(LPCTSTR text, UINT type) = 0;
};
