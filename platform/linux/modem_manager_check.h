// ModemManager runs as root, so an exclusive open does not keep it out, and it sends AT
// probes into a freshly plugged USB CDC port. When a port opens and ModemManager runs
// while the port's udev record lacks ID_MM_DEVICE_IGNORE=1, say so once, with the fix.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace fwlinux {

// What the system bus says of ModemManager.
enum class ModemManagerState {
    Running,
    NotRunning,
    NoBus,    // there is no system bus to ask (and so no ModemManager)
    NoAnswer, // the bus did not answer within the deadline
};

// Whether ModemManager runs; the front end installs the question it asks the system bus.
void SetModemManagerQuery(std::function<ModemManagerState()> query);

// How long a question to the bus may take, connecting to it included.
std::chrono::milliseconds ModemManagerCheckDeadline();

// For a report that waits for the answer: asks as the check below does, on a thread of its
// own, and waits until the deadline at most; past it the answer is NoAnswer, and a thread
// stuck on the bus is left behind as the check leaves it.
ModemManagerState AskModemManager(std::chrono::milliseconds deadline = ModemManagerCheckDeadline());

// On standard error, at most once per port and process. Returns at once: the bus is
// asked on a thread of its own, and an answer that comes after the deadline (or never)
// means "unknown": nothing is said.
void WarnAboutModemManagerOnce(const std::string& devicePath);

// Whether a check started for some port may still speak: its answer is due and its
// deadline has not passed. A front end that reports before it acts waits for this.
bool ModemManagerCheckPending();

// No more questions to the bus from now on; false when a question has not come back
// (the thread that asked is stuck on the bus and must not be waited for at exit).
bool StopModemManagerQueries();

} // namespace fwlinux
