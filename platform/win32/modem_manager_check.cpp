#include "platform/win32/modem_manager_check.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>

namespace win32 {
namespace {

struct QueryState {
    std::mutex lock;
    std::function<bool()> query;
    std::set<std::string> warned;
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

bool ModemManagerRuns() {
#ifdef FWLOAD_TEST_STANDINS
    if (const char* standIn = StandIn("FWLOAD_TEST_MODEMMANAGER")) {
        return std::string(standIn) == "running";
    }
#endif
    std::function<bool()> query;
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        query = s.query;
    }
    return query && query();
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

std::string ModemManagerAdvice(const std::string& devicePath) {
    const std::optional<UdevProperties> record = UdevPropertiesOf(devicePath);
    if (!record) {
        return {};
    }
    const auto ignore = record->find("ID_MM_DEVICE_IGNORE");
    if (ignore != record->end() && ignore->second == "1") {
        return {};
    }
    if (!ModemManagerRuns()) {
        return {};
    }
    return "fwload: ModemManager is running and may send modem probes to " + devicePath +
           ",\n"
           "  which can disturb the device's bootloader. Give the device the udev property\n"
           "  ID_MM_DEVICE_IGNORE=1 with the rule fwload writes for it:\n"
           "    fwload --udev-rule | sudo tee /etc/udev/rules.d/70-fwload.rules\n"
           "    sudo udevadm control --reload && sudo udevadm trigger\n"
           "  and plug the device in again (or fill in the ids in the sample rule\n"
           "  70-fwload.rules in /usr/share/doc/fwload/examples or the source's packaging/).\n";
}

void WarnAboutModemManagerOnce(const std::string& devicePath) {
    {
        QueryState& s = queryState();
        std::lock_guard guard(s.lock);
        if (!s.warned.insert(devicePath).second) {
            return;
        }
    }
    const std::string advice = ModemManagerAdvice(devicePath);
    if (!advice.empty()) {
        std::fputs(advice.c_str(), stderr);
        std::fflush(stderr);
    }
}

} // namespace win32
