#include "platform/linux/modem_manager_check.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "platform/linux/udev_record.h"

namespace fwlinux {
namespace {

using Clock = std::chrono::steady_clock;

// One deadline for the whole question, connecting to the bus included: a bus that
// accepts and never answers must cost the user no more than this.
constexpr auto CHECK_DEADLINE = std::chrono::seconds(2);

struct QueryState {
    std::mutex lock;
    std::function<ModemManagerState()> query;
    std::set<std::string> warned;
    // The deadlines of the checks whose question has not come back.
    std::multiset<Clock::time_point> unanswered;
};

QueryState& queryState() {
    static auto* state = new QueryState;
    return *state;
}

// The stand-in's answer, when the tests give one: no bus is asked then.
std::optional<ModemManagerState> StandInAnswer() {
#ifdef FWLOAD_TEST_STANDINS
    // Tests stand in for the system bus with "running" or "stopped".
    if (const char* standIn = std::getenv("FWLOAD_TEST_MODEMMANAGER");
        standIn != nullptr && *standIn != '\0') {
        return std::string(standIn) == "running" ? ModemManagerState::Running
                                                 : ModemManagerState::NotRunning;
    }
#endif
    return std::nullopt;
}

// Asks on a thread of its own: connecting to the bus has no time limit, and the caller may
// hold the interface thread. The question counts as unanswered until it comes back, so that
// the process does not wait for a thread stuck on the bus at exit. `answered` runs on that
// thread, under the state's lock, with whether the deadline had passed.
void AskOnThread(std::function<ModemManagerState()> query, Clock::time_point deadline,
                 std::function<void(ModemManagerState, bool late)> answered) {
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        s.unanswered.insert(deadline);
    }
    std::thread([query = std::move(query), deadline, answered = std::move(answered)] {
        const ModemManagerState state = query();
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        s.unanswered.erase(s.unanswered.find(deadline));
        answered(state, Clock::now() > deadline);
    }).detach();
}

std::string Advice(const std::string& devicePath) {
    return "fwload: ModemManager is running and may send modem probes to " + devicePath +
           ",\n"
           "  which can disturb the device's bootloader. Give the device the udev property\n"
           "  ID_MM_DEVICE_IGNORE=1 with the rule fwload writes for it:\n"
           "    fwload --udev-rule | sudo tee /etc/udev/rules.d/70-fwload.rules\n"
           "    sudo udevadm control --reload && sudo udevadm trigger\n"
           "  and plug the device in again (or fill in the ids in the sample rule\n"
           "  70-fwload.rules in /usr/share/doc/fwload/examples or the source's packaging/).\n";
}

void SayAdvice(const std::string& devicePath) {
    std::fputs(Advice(devicePath).c_str(), stderr);
    std::fflush(stderr);
}

bool RecordSaysIgnore(const std::optional<UdevProperties>& record) {
    if (!record) {
        return true;
    }
    const auto ignore = record->find("ID_MM_DEVICE_IGNORE");
    return ignore != record->end() && ignore->second == "1";
}

} // namespace

void SetModemManagerQuery(std::function<ModemManagerState()> query) {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    s.query = std::move(query);
}

void WarnAboutModemManagerOnce(const std::string& devicePath) {
    std::function<ModemManagerState()> query;
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        if (!s.warned.insert(devicePath).second) {
            return;
        }
        query = s.query;
    }
    if (RecordSaysIgnore(UdevPropertiesOf(devicePath))) {
        return;
    }
    if (const std::optional<ModemManagerState> state = StandInAnswer()) {
        if (*state == ModemManagerState::Running) {
            SayAdvice(devicePath);
        }
        return;
    }
    if (!query) {
        return;
    }
    // Past the deadline the answer counts as unknown and nothing is said.
    AskOnThread(std::move(query), Clock::now() + CHECK_DEADLINE,
                [devicePath](ModemManagerState state, bool late) {
                    if (state == ModemManagerState::Running && !late) {
                        SayAdvice(devicePath);
                    }
                });
}

std::chrono::milliseconds ModemManagerCheckDeadline() {
    return CHECK_DEADLINE;
}

ModemManagerState AskModemManager(std::chrono::milliseconds deadline) {
    if (const std::optional<ModemManagerState> state = StandInAnswer()) {
        return *state;
    }
    std::function<ModemManagerState()> query;
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        query = s.query;
    }
    if (!query) {
        return ModemManagerState::NoAnswer;
    }
    // Shared with the asking thread, which may outlive this call.
    struct Answer {
        std::mutex lock;
        std::condition_variable arrived;
        std::optional<ModemManagerState> state;
    };
    const auto answer = std::make_shared<Answer>();
    const Clock::time_point until = Clock::now() + deadline;
    AskOnThread(std::move(query), until, [answer](ModemManagerState state, bool) {
        std::lock_guard guard(answer->lock);
        answer->state = state;
        answer->arrived.notify_all();
    });
    std::unique_lock wait(answer->lock);
    answer->arrived.wait_until(wait, until, [&answer] { return answer->state.has_value(); });
    return answer->state.value_or(ModemManagerState::NoAnswer);
}

bool ModemManagerCheckPending() {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    const Clock::time_point now = Clock::now();
    for (const Clock::time_point deadline : s.unanswered) {
        if (deadline >= now) {
            return true;
        }
    }
    return false;
}

bool StopModemManagerQueries() {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    s.query = nullptr;
    return s.unanswered.empty();
}

} // namespace fwlinux
