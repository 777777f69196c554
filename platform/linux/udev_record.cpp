#include "platform/linux/udev_record.h"

#include <algorithm>
#include <cstdlib>
#include <libudev.h>
#include <memory>
#include <sstream>
#include <sys/stat.h>

#include "platform/linux/regular_file.h"

namespace fwlinux {

std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath) {
    if (const char* records = std::getenv("FWLOAD_UDEV_RECORD");
        records != nullptr && *records != '\0') {
        return RecordFilePropertiesOf(records, devicePath);
    }
    return UdevDatabasePropertiesOf(devicePath);
}

std::optional<UdevProperties> RecordFilePropertiesOf(const std::filesystem::path& records,
                                                     const std::string& devicePath) {
    std::filesystem::path file = records;
    struct stat info {};
    if (::stat(records.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        std::string name = devicePath;
        std::replace(name.begin(), name.end(), '/', '!');
        file /= name;
    }
    const RegularFileText text = ReadRegularFile(file);
    if (!text.bytes) {
        return std::nullopt;
    }
    UdevProperties properties;
    std::istringstream in(*text.bytes);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (const auto equals = line.find('='); equals != std::string::npos) {
            properties[line.substr(0, equals)] = line.substr(equals + 1);
        }
    }
    return properties;
}

std::optional<UdevProperties> UdevDatabasePropertiesOf(const std::string& devicePath) {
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
