// ModemManager runs as root, so an exclusive open does not keep it out, and it sends AT
// probes into a freshly plugged USB CDC port. When a port opens and ModemManager runs
// while the port's udev record lacks ID_MM_DEVICE_IGNORE=1, say so once, with the fix.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace win32 {

using UdevProperties = std::map<std::string, std::string>;

// The udev properties of the character device at that path; nullopt when udev has no
// record of it (a pseudo-terminal, for one: ModemManager never sees those).
std::optional<UdevProperties> UdevPropertiesOf(const std::string& devicePath);

// Whether ModemManager runs; the front end installs the question it asks the system bus.
void SetModemManagerQuery(std::function<bool()> query);

// The warning and its fix for this port, or an empty text when there is nothing to say.
std::string ModemManagerAdvice(const std::string& devicePath);

// On standard error, at most once per port and process.
void WarnAboutModemManagerOnce(const std::string& devicePath);

} // namespace win32
