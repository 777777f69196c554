#include "cli/doctor/fact_reader.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "cli/history/history.h"
#include "platform/linux/regular_file.h"
#include "platform/linux/serialcomm_map.h"
#include "platform/linux/usb_cdc_ports.h"

namespace fwcli::doctor {
namespace {

namespace fs = std::filesystem;

bool AllDigits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

PortsFacts ReadPorts(const std::string& asked, const fs::path& root) {
    PortsFacts ports;
    ports.asked = asked;
    if (const char* file = std::getenv("FWLOAD_SERIALCOMM"); file != nullptr && *file != '\0') {
        ports.mapFile = file;
        ports.mapOtherKind = fwlinux::OtherKindOf(ports.mapFile);
    }
    for (const fwlinux::SerialCommValue& value :
         fwlinux::UsbCdcValues(fwlinux::UnfilteredSerialCommMap())) {
        const std::string path = fwlinux::DevicePathOfValue(value);
        ports.listed.push_back({path, value.name, DriverOf(path, root)});
    }
    ports.problem = CheckPort(asked);
    return ports;
}

PortFacts ReadPort(const std::string& path) {
    return {path, fwlinux::UdevPropertiesOf(path), fwlinux::ReadPortNode(path),
            fwlinux::PortHolders(path)};
}

} // namespace

std::optional<std::string> DriverOf(const std::string& devicePath, const fs::path& root) {
    constexpr std::string_view DEV = "/dev/";
    if (!devicePath.starts_with(DEV) || devicePath.find('/', DEV.size()) != std::string::npos) {
        return std::nullopt;
    }
    std::error_code error;
    const fs::path driver = fs::read_symlink(
        root / "sys/class/tty" / devicePath.substr(DEV.size()) / "device/driver", error);
    if (error) {
        return std::nullopt;
    }
    return driver.filename().string();
}

BrlttyFacts ReadBrltty(const fs::path& root) {
    BrlttyFacts brltty;
    std::error_code error;
    for (const char* folder : {"usr/bin", "bin", "usr/sbin", "sbin"}) {
        brltty.installed = brltty.installed || fs::is_regular_file(root / folder / "brltty", error);
    }
    for (const fs::directory_entry& process : fs::directory_iterator(root / "proc", error)) {
        if (!AllDigits(process.path().filename().string())) {
            continue;
        }
        std::ifstream comm(process.path() / "comm");
        std::string name;
        if (std::getline(comm, name) && name == "brltty") {
            brltty.running = true;
            break;
        }
    }
    return brltty;
}

Facts ReadFacts(const std::string& asked, const fs::path& root) {
    Facts facts;
    facts.ports = ReadPorts(asked, root);
    if (!asked.empty()) {
        // Any other kind of port is not the device's: the usb-port item says so, and the
        // items about the device's port do not apply to it.
        if (!facts.ports.problem) {
            facts.checked.push_back(ReadPort(asked));
        }
    } else {
        for (const ListedPort& port : facts.ports.listed) {
            facts.checked.push_back(ReadPort(port.path));
        }
    }
    facts.user = fwlinux::ReadUserIdentity();
    facts.rules = fwlinux::ReadUdevRuleFiles(root);
    facts.brltty = ReadBrltty(root);
    facts.history = ProbeHistory(DefaultHistoryPath());
    return facts;
}

} // namespace fwcli::doctor
