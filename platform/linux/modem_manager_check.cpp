#include "platform/linux/modem_manager_check.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/linux/bus_question.h"
#include "platform/linux/udev_record.h"

namespace fwlinux {
namespace {

using Clock = BusQuestion::Clock;

// One deadline for the whole question, connecting to the bus included: a bus that
// accepts and never answers must cost the user no more than this.
constexpr auto CHECK_DEADLINE = std::chrono::seconds(2);

struct QueryState {
    std::mutex lock;
    std::function<ModemManagerState()> query;
    std::set<std::string> warned;
    // The questions asked that may not have come back; those back go as new ones come.
    std::vector<std::shared_ptr<BusQuestion>> asked;
};

QueryState& queryState() {
    static auto* state = new QueryState;
    return *state;
}

// Asks on a thread of its own: connecting to the bus has no time limit, and the caller may
// hold the interface thread. The question is kept until it comes back, so that the process
// does not wait for a thread stuck on the bus at exit.
std::shared_ptr<BusQuestion> AskOnThread(Clock::time_point deadline, std::function<void()> ask) {
    std::shared_ptr<BusQuestion> question = BusQuestion::Ask(deadline, std::move(ask));
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    std::erase_if(s.asked, [](const std::shared_ptr<BusQuestion>& q) { return q->Back(); });
    s.asked.push_back(question);
    return question;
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
    if (!query) {
        return;
    }
    const Clock::time_point deadline = Clock::now() + CHECK_DEADLINE;
    AskOnThread(deadline, [query = std::move(query), devicePath, deadline] {
        const ModemManagerState state = query();
        // Past the deadline the answer counts as unknown and nothing is said.
        if (state == ModemManagerState::Running && Clock::now() <= deadline) {
            std::lock_guard guard(queryState().lock);
            SayAdvice(devicePath);
        }
    });
}

std::chrono::milliseconds ModemManagerCheckDeadline() {
    return CHECK_DEADLINE;
}

ModemManagerState AskModemManager(std::chrono::milliseconds deadline) {
    std::function<ModemManagerState()> query;
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        query = s.query;
    }
    if (!query) {
        return ModemManagerState::NoAnswer;
    }
    // Shared with the asking thread, which may outlive this call: read only once it is back.
    const auto answer = std::make_shared<ModemManagerState>(ModemManagerState::NoAnswer);
    const std::shared_ptr<BusQuestion> question = AskOnThread(
        Clock::now() + deadline, [query = std::move(query), answer] { *answer = query(); });
    return question->Await() ? *answer : ModemManagerState::NoAnswer;
}

bool ModemManagerCheckPending() {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    return std::any_of(s.asked.begin(), s.asked.end(),
                       [](const std::shared_ptr<BusQuestion>& q) { return q->Due(); });
}

bool StopModemManagerQueries() {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    s.query = nullptr;
    return std::all_of(s.asked.begin(), s.asked.end(),
                       [](const std::shared_ptr<BusQuestion>& q) { return q->Back(); });
}

} // namespace fwlinux
