// The device's line in the serial-port map file that the updater reads in place of
// the registry key: one value per line, NAME=DATA. Several devices may share a map.
#pragma once

#include <filesystem>
#include <string>

namespace fwsim {

class PortMapEntry {
public:
    // Adds (or replaces) the line NAME=DATA. Throws std::system_error or
    // std::filesystem::filesystem_error when the map cannot be written.
    PortMapEntry(std::filesystem::path mapPath, std::string name, std::string data);
    ~PortMapEntry();
    PortMapEntry(const PortMapEntry&) = delete;
    PortMapEntry& operator=(const PortMapEntry&) = delete;

    // Takes the line out again; the file goes when no line is left, as a machine
    // without serial ports has no key at all. Safe to call twice; never throws.
    void remove() noexcept;

private:
    std::filesystem::path mapPath_;
    std::string name_;
    std::string data_;
    bool listed_ = false;
};

} // namespace fwsim
