#include "platform/linux/sleep_inhibitor.h"

#include <mutex>
#include <unistd.h>
#include <utility>

#include "platform/linux/bus_question.h"

namespace fwlinux {
namespace {

// How long a transfer's first command waits for logind: the device idles meanwhile, so the
// wait must stay short, and a logind that has not answered by then is not waited for.
constexpr auto INHIBIT_DEADLINE = std::chrono::seconds(2);

} // namespace

// Shared with the thread that asks, which may outlive the inhibitor (stuck on the bus).
struct SleepInhibitor::State {
    std::mutex lock;
    InhibitCall call;
    bool wanted = false;
    int fd = -1;
    // The last question asked; it is out until it is back.
    std::shared_ptr<BusQuestion> question;
};

SleepInhibitor::SleepInhibitor(std::chrono::milliseconds deadline)
    : m_state(std::make_shared<State>()), m_deadline(deadline) {}

SleepInhibitor::~SleepInhibitor() {
    Stop();
}

void SleepInhibitor::SetCall(InhibitCall call) {
    std::lock_guard guard(m_state->lock);
    m_state->call = std::move(call);
}

void SleepInhibitor::Hold() {
    State& s = *m_state;
    std::lock_guard guard(s.lock);
    s.wanted = true;
    if (s.fd >= 0 || (s.question && !s.question->Back()) || !s.call) {
        return;
    }
    s.question =
        BusQuestion::Ask(BusQuestion::Clock::now() + m_deadline, [state = m_state, call = s.call] {
            const int fd = call();
            int unwanted = -1;
            {
                std::lock_guard answered(state->lock);
                if (fd >= 0 && state->wanted && state->fd < 0) {
                    state->fd = fd;
                } else {
                    // The run ended meanwhile: held by no one, the inhibitor goes at once.
                    unwanted = fd;
                }
            }
            if (unwanted >= 0) {
                ::close(unwanted);
            }
        });
}

bool SleepInhibitor::AwaitHeld(const std::function<bool()>& giveUp) {
    std::shared_ptr<BusQuestion> question;
    {
        std::lock_guard guard(m_state->lock);
        question = m_state->question;
    }
    // The question itself is awaited, not only its answer: once this returns on an answer,
    // the question is back, and a Stop() that follows finds nothing out.
    if (question) {
        question->Await(giveUp);
    }
    return Held();
}

void SleepInhibitor::Release() {
    int held = -1;
    {
        std::lock_guard guard(m_state->lock);
        m_state->wanted = false;
        held = std::exchange(m_state->fd, -1);
    }
    if (held >= 0) {
        ::close(held);
    }
}

bool SleepInhibitor::Held() const {
    std::lock_guard guard(m_state->lock);
    return m_state->fd >= 0;
}

bool SleepInhibitor::Stop() {
    {
        std::lock_guard guard(m_state->lock);
        m_state->call = nullptr;
    }
    Release();
    std::lock_guard guard(m_state->lock);
    return !m_state->question || m_state->question->Back();
}

std::chrono::milliseconds SleepInhibitDeadline() {
    return INHIBIT_DEADLINE;
}

SleepInhibitor& UpdaterSleepInhibitor() {
    // Never destroyed: a worker may still let go of it while the process ends.
    static auto* inhibitor = new SleepInhibitor(SleepInhibitDeadline());
    return *inhibitor;
}

void SetSleepInhibitCall(InhibitCall call) {
    UpdaterSleepInhibitor().SetCall(std::move(call));
}

bool StopSleepInhibitCalls() {
    return UpdaterSleepInhibitor().Stop();
}

} // namespace fwlinux
