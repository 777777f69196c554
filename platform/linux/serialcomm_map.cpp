#include "platform/linux/serialcomm_map.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string_view>

#include "platform/linux/device_path.h"
#include "platform/linux/regular_file.h"
#include "platform/linux/usb_cdc_ports.h"

namespace fwlinux {
namespace {

namespace fs = std::filesystem;

struct Tty {
    std::string name;
    std::string driver;
};

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Digit runs compare as numbers (any length), everything else character by character.
bool NaturalLess(std::string_view left, std::string_view right) {
    while (!left.empty() && !right.empty()) {
        if (IsDigit(left.front()) && IsDigit(right.front())) {
            auto takeNumber = [](std::string_view& text) {
                const std::size_t end =
                    std::find_if_not(text.begin(), text.end(), IsDigit) - text.begin();
                std::string_view digits = text.substr(0, end);
                text.remove_prefix(end);
                const std::size_t firstNonZero = digits.find_first_not_of('0');
                return firstNonZero == std::string_view::npos ? std::string_view{}
                                                              : digits.substr(firstNonZero);
            };
            const std::string_view leftNumber = takeNumber(left);
            const std::string_view rightNumber = takeNumber(right);
            if (leftNumber.size() != rightNumber.size()) {
                return leftNumber.size() < rightNumber.size();
            }
            if (leftNumber != rightNumber) {
                return leftNumber < rightNumber;
            }
        } else {
            if (left.front() != right.front()) {
                return left.front() < right.front();
            }
            left.remove_prefix(1);
            right.remove_prefix(1);
        }
    }
    return left.size() < right.size();
}

std::vector<Tty> TtysWithDriver(const fs::path& ttyClassDir) {
    std::vector<Tty> ttys;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(ttyClassDir, error)) {
        const fs::path driverLink = entry.path() / "device" / "driver";
        const fs::path driver = fs::read_symlink(driverLink, error);
        if (!error) {
            ttys.push_back({entry.path().filename().string(), driver.filename().string()});
        }
    }
    std::sort(ttys.begin(), ttys.end(),
              [](const Tty& a, const Tty& b) { return NaturalLess(a.name, b.name); });
    return ttys;
}

std::mutex& filterLock() {
    static std::mutex lock;
    return lock;
}

std::string& portFilter() {
    static auto* filter = new std::string;
    return *filter;
}

} // namespace

std::string DevicePathOfValue(const SerialCommValue& value) {
    return DevicePath(value.data);
}

SerialCommMap SerialCommFromFile(const fs::path& file) {
    // A FIFO there would hold every look at the map; it is no map.
    const RegularFileText text = ReadRegularFile(file);
    if (!text.bytes) {
        return std::nullopt;
    }
    std::istringstream in(*text.bytes);
    std::vector<SerialCommValue> values;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t separator = line.find('=');
        if (line.empty() || separator == std::string::npos) {
            continue;
        }
        values.push_back({line.substr(0, separator), line.substr(separator + 1)});
    }
    return values;
}

SerialCommMap SerialCommFromSysfs(const fs::path& ttyClassDir) {
    std::vector<SerialCommValue> values;
    int usbPorts = 0;
    int otherPorts = 0;
    for (const Tty& tty : TtysWithDriver(ttyClassDir)) {
        const std::string name = tty.driver == "cdc_acm"
                                     ? UsbCdcValueName(usbPorts++)
                                     : "\\Device\\Serial" + std::to_string(otherPorts++);
        values.push_back({name, tty.name});
    }
    if (values.empty()) {
        return std::nullopt;
    }
    return values;
}

void SetSerialPortFilter(const std::string& devicePath) {
    std::lock_guard guard(filterLock());
    portFilter() = devicePath;
}

SerialCommMap FilterSerialCommMap(SerialCommMap map, const std::string& devicePath) {
    if (!map || devicePath.empty()) {
        return map;
    }
    const fs::path wanted = ComparableDevicePath(devicePath);
    std::erase_if(*map, [&wanted](const SerialCommValue& value) {
        return ComparableDevicePath(DevicePathOfValue(value)) != wanted;
    });
    // A key with no value left still exists: the scan finds no device, as in an empty map.
    return map;
}

SerialCommMap UnfilteredSerialCommMap() {
    if (const char* file = std::getenv("FWLOAD_SERIALCOMM"); file != nullptr && *file != '\0') {
        return SerialCommFromFile(file);
    }
    return SerialCommFromSysfs("/sys/class/tty");
}

SerialCommMap CurrentSerialCommMap() {
    std::string filter;
    {
        std::lock_guard guard(filterLock());
        filter = portFilter();
    }
    return FilterSerialCommMap(UnfilteredSerialCommMap(), filter);
}

} // namespace fwlinux
