// A machine that suspends, shuts down or idles in the middle of an update leaves the device
// half-written. logind grants a "block" inhibitor for that: a file descriptor that keeps it
// in force for as long as it is open, and which the kernel closes should the process die.
// Asking for it goes over the system bus, which may be missing or may never answer: the
// question runs on a thread of its own, and no one waits for it past a deadline.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace fwlinux {

// Asks logind for the inhibitor: its descriptor, the caller's to close, or -1 (no logind,
// refused, no answer). May take any time, or never return.
using InhibitCall = std::function<int()>;

class SleepInhibitor {
public:
    // deadline: how long a question may hold up whoever awaits its answer.
    explicit SleepInhibitor(std::chrono::milliseconds deadline);
    // Lets go of what is held; an answer still to come is closed when it comes.
    ~SleepInhibitor();
    SleepInhibitor(const SleepInhibitor&) = delete;
    SleepInhibitor& operator=(const SleepInhibitor&) = delete;

    // The question to ask; none (the default) asks nothing.
    void SetCall(InhibitCall call);

    // The inhibitor is wanted: asked for on a thread of its own, unless it is held or a
    // question is out already (a bus that is stuck is not asked twice). Returns at once.
    void Hold();
    // Returns true once the inhibitor is held; false when the question came back without
    // one, when its deadline has passed, or as soon as giveUp() says so.
    bool AwaitHeld(const std::function<bool()>& giveUp);
    // No longer wanted: its descriptor is closed, and an answer still to come is closed
    // when it comes. Returns at once.
    void Release();
    bool Held() const;

    // Releases and asks nothing more. False while a question has not come back: its thread
    // is stuck on the bus, and whoever tears down the bus must not wait for it.
    bool Stop();

private:
    struct State;
    std::shared_ptr<State> m_state;
    std::chrono::milliseconds m_deadline;
};

// The updater's deadline for the question, and the call's own limit on the bus.
std::chrono::milliseconds SleepInhibitDeadline();

// The updater's, for the whole process: its download worker holds it from the start of the
// run's first transfer until the box that ends the run, or the run's end. The front end
// installs the call; another program (a station of several devices, say) makes its own
// SleepInhibitor with the same call.
SleepInhibitor& UpdaterSleepInhibitor();
void SetSleepInhibitCall(InhibitCall call);
// At exit: Stop() of the updater's.
bool StopSleepInhibitCalls();

} // namespace fwlinux
