// A port's udev record: the properties udev keeps for its device (USB ids, serial number,
// ID_MM_DEVICE_IGNORE). When the environment variable FWLOAD_UDEV_RECORD names a file or a
// folder, the records are read from there instead of udev's database: for ports that udev
// knows nothing of, such as fwload-sim's pseudo-terminals, as FWLOAD_SERIALCOMM names the
// serial-port map in place of sysfs.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fwlinux {

using UdevProperties = std::map<std::string, std::string>;

// The udev properties of the character device at that path, as fwload goes by them: from
// the records FWLOAD_UDEV_RECORD names when it is set, else from udev. nullopt when there is
// no record of it (a pseudo-terminal, for one: ModemManager never sees those).
std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath);

// What udev's database holds of the character device at that path.
std::optional<UdevProperties> UdevDatabasePropertiesOf(const std::string& devicePath);

// A port's record kept in a file of KEY=VALUE lines. `records` is one file, the record of
// every port, or a folder holding a file per port named after the port's path with every
// '/' as '!' (/dev/pts/3: "!dev!pts!3"). nullopt when there is no such file; only a regular
// file is read.
std::optional<UdevProperties> RecordFilePropertiesOf(const std::filesystem::path& records,
                                                     const std::string& devicePath);

} // namespace fwlinux
