#include "platform/linux/udev_record.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <libudev.h>
#include <memory>
#include <sys/stat.h>

namespace fwlinux {
namespace {

#ifdef FWLOAD_TEST_STANDINS
// A folder holds a record per port, named after the port's path with each '/' as '!'.
std::string RecordFileOf(const char* standIn, const std::string& devicePath) {
    struct stat info {};
    if (::stat(standIn, &info) != 0 || !S_ISDIR(info.st_mode)) {
        return standIn;
    }
    std::string name = devicePath;
    std::replace(name.begin(), name.end(), '/', '!');
    return std::string(standIn) + "/" + name;
}

std::optional<UdevProperties> PropertiesFromFile(const std::string& file) {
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

} // namespace

std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath) {
#ifdef FWLOAD_TEST_STANDINS
    if (const char* standIn = std::getenv("FWLOAD_TEST_UDEV_RECORD");
        standIn != nullptr && *standIn != '\0') {
        return PropertiesFromFile(RecordFileOf(standIn, devicePath));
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

} // namespace fwlinux
