#include "platform/win32/modem_manager_check.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace win32 {
namespace {

using Clock = std::chrono::steady_clock;

// One deadline for the whole question, connecting to the bus included: a bus that
// accepts and never answers must cost the user no more than this.
constexpr auto CHECK_DEADLINE = std::chrono::seconds(2);

struct QueryState {
    std::mutex lock;
    std::function<bool()> query;
    std::set<std::string> warned;
    // The deadlines of the checks whose question has not come back.
    std::multiset<Clock::time_point> unanswered;
};

QueryState& queryState() {
    static auto* state = new QueryState;
    return *state;
}

#ifdef FWLOAD_TEST_STANDINS
// Tests stand in for the udev database with a file of KEY=VALUE lines (a missing file:
// no record) and for the system bus with "running" or "stopped".
const char* StandIn(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

std::optional<UdevProperties> PropertiesFromFile(const char* file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    UdevProperties properties;
    std::string line;
    while (std::getline(in, line)) {
        if (const auto equals = line.find('='); equals != std::string::npos) {
            properties[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return properties;
}
#endif

// The stand-in's answer, when the tests give one: no bus is asked then.
std::optional<bool> StandInAnswer() {
#ifdef FWLOAD_TEST_STANDINS
    if (const char* standIn = StandIn("FWLOAD_TEST_MODEMMANAGER")) {
        return std::string(standIn) == "running";
    }
#endif
    return std::nullopt;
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

std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath) {
#ifdef FWLOAD_TEST_STANDINS
    if (const char* standIn = StandIn("FWLOAD_TEST_UDEV_RECORD")) {
        return PropertiesFromFile(standIn);
    }
#endif
    struct stat info {};
    if (::stat(devicePath.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return std::nullopt;
    }
    const std::unique_ptr<udev, decltype(&udev_unref)> context(udev_new(), udev_unref);
    if (context == nullptr) {
        return std::nullopt;
    }
    const std::unique_ptr<udev_device, decltype(&udev_device_unref)> device(
        udev_device_new_from_devnum(context.get(), 'c', info.st_rdev), udev_device_unref);
    if (device == nullptr) {
        return std::nullopt;
    }
    UdevProperties properties;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device.get())) {
        const char* value = udev_list_entry_get_value(entry);
        properties[udev_list_entry_get_name(entry)] = value != nullptr ? value : "";
    }
    return properties;
}

void SetModemManagerQuery(std::function<bool()> query) {
    QueryState& s = queryState();
    std::lock_guard guard(s.lock);
    s.query = std::move(query);
}

void WarnAboutModemManagerOnce(const std::string& devicePath) {
    std::function<bool()> query;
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
    if (const std::optional<bool> runs = StandInAnswer()) {
        if (*runs) {
            SayAdvice(devicePath);
        }
        return;
    }
    if (!query) {
        return;
    }
    // The bus is asked on a thread of its own: connecting to it has no time limit, and
    // the caller holds the interface thread with the port open. Past the deadline the
    // answer counts as unknown and nothing is said; a thread stuck on the bus is left
    // behind and ends with the process.
    const Clock::time_point deadline = Clock::now() + CHECK_DEADLINE;
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        s.unanswered.insert(deadline);
    }
    std::thread([devicePath, query = std::move(query), deadline] {
        const bool runs = query();
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        s.unanswered.erase(s.unanswered.find(deadline));
        if (runs && Clock::now() <= deadline) {
            SayAdvice(devicePath);
        }
    }).detach();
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

} // namespace win32
