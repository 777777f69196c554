#include "platform/linux/bus_question.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace fwlinux {
namespace {

// How often a wait looks at its giveUp(): a window's EXIT or a lost device is not held up
// for longer than this.
constexpr auto GIVE_UP_SLICE = std::chrono::milliseconds(10);

} // namespace

std::shared_ptr<BusQuestion> BusQuestion::Ask(Clock::time_point deadline,
                                              std::function<void()> ask) {
    const std::shared_ptr<BusQuestion> question(new BusQuestion(deadline));
    // Left to itself: a bus that never answers keeps this thread until the process ends.
    std::thread([question, ask = std::move(ask)]() mutable {
        ask();
        // What the asking took along is let go before the question counts as back.
        ask = nullptr;
        {
            std::lock_guard guard(question->m_lock);
            question->m_back = true;
        }
        question->m_answered.notify_all();
    }).detach();
    return question;
}

bool BusQuestion::Back() const {
    std::lock_guard guard(m_lock);
    return m_back;
}

bool BusQuestion::Due() const {
    std::lock_guard guard(m_lock);
    return !m_back && Clock::now() < m_deadline;
}

bool BusQuestion::Await(const std::function<bool()>& giveUp) {
    std::unique_lock guard(m_lock);
    for (;;) {
        if (m_back) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (now >= m_deadline) {
            return false;
        }
        Clock::time_point until = m_deadline;
        if (giveUp) {
            guard.unlock();
            if (giveUp()) {
                return false;
            }
            guard.lock();
            until = std::min(m_deadline, now + GIVE_UP_SLICE);
        }
        m_answered.wait_until(guard, until, [this] { return m_back; });
    }
}

} // namespace fwlinux
