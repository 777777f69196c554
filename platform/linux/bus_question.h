// A question to a bus, the system's or the session's, may take any time: connecting to the
// bus has no limit of its own, and a service may never answer. So it is asked on a thread of
// its own, and no one waits for it past its deadline. A thread stuck on the bus keeps only
// the question and what its asking took along, never its caller; and whoever ends the
// process can tell that it has not come back (Qt cannot tear down a bus connection that a
// thread is stuck in).
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace fwlinux {

class BusQuestion {
public:
    using Clock = std::chrono::steady_clock;

    // Starts ask() on a thread of its own and returns at once. ask() chooses the bus and
    // does what the answer calls for; the question is back once ask() has returned and the
    // thread has let go of what ask() took along.
    static std::shared_ptr<BusQuestion> Ask(Clock::time_point deadline, std::function<void()> ask);

    BusQuestion(const BusQuestion&) = delete;
    BusQuestion& operator=(const BusQuestion&) = delete;

    Clock::time_point Deadline() const { return m_deadline; }
    bool Back() const;
    // Not back, and its deadline has not passed: the answer is still awaited.
    bool Due() const;
    // Waits until the question is back, its deadline passes, or giveUp() (looked at every
    // few milliseconds while waiting) says so; true when it is back.
    bool Await(const std::function<bool()>& giveUp = nullptr);

private:
    explicit BusQuestion(Clock::time_point deadline) : m_deadline(deadline) {}

    const Clock::time_point m_deadline;
    mutable std::mutex m_lock;
    std::condition_variable m_answered;
    bool m_back = false;
};

} // namespace fwlinux
