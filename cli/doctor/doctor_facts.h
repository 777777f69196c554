// What fwload --doctor looks at. The fact reader (fact_reader.h) gathers these from the
// system; every check (doctor_checks.h) is a function of them alone, so that a test can give
// it any machine it likes.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

#include "cli/history/history_probe.h"
#include "cli/ports/port_check.h"
#include "platform/linux/modem_manager_check.h"
#include "platform/linux/port_access.h"
#include "platform/linux/port_holders.h"
#include "platform/linux/udev_record.h"
#include "platform/linux/udev_rules.h"
#include "site/site_schema.h"

namespace fwcli::doctor {

// A USB CDC port of the serial-port map: one the port scan would take.
struct ListedPort {
    std::string path;
    std::string valueName;             // \Device\USBSER000
    std::optional<std::string> driver; // bound to it, as sysfs shows it
};

struct PortsFacts {
    std::vector<ListedPort> listed;     // in the map's order: the scan takes the first
    std::string mapFile;                // the file FWLOAD_SERIALCOMM names; empty: sysfs
    std::string mapOtherKind;           // what that file is, when not a regular one ("a FIFO")
    std::string asked;                  // --port; empty: none given
    std::optional<PortProblem> problem; // what is wrong with --port's port
};

// One port looked at closely: --port's, or else each listed port.
struct PortFacts {
    std::string path;
    std::optional<fwlinux::UdevProperties> udev; // nullopt: udev has no record of it
    fwlinux::PortNode node;
    std::vector<fwlinux::PortHolder> holders;
};

struct BrlttyFacts {
    bool installed = false; // its program is there
    bool running = false;
};

struct BusFacts {
    fwlinux::ModemManagerState state = fwlinux::ModemManagerState::NoAnswer;
    std::chrono::milliseconds deadline{2000};
};

// The site's history as this bench sees it: what names the site, and what its server said
// within the deadline.
struct SiteFacts {
    bool configured = false;            // --site or site.conf names a site (maybe refused)
    std::optional<std::string> refused; // why its connection string is refused
    std::string conninfo;               // as given (never with a password)
    std::string source;                 // "--site", or the site.conf that named it
    std::string bench;
    std::vector<std::string> warnings;      // about the configuration: lines ignored, PGPASSWORD
    std::optional<std::string> unreachable; // why the server could not be reached
    std::string login;                      // as the server knows it
    bool tls = false;
    // The schema's version (0: none), or why it cannot be told.
    std::variant<int, std::string> schema = 0;
    // What the login may do, or why it cannot be told; nullopt: not asked (no schema, or
    // the server not reached).
    std::optional<std::variant<fwsite::SiteRights, std::string>> rights;
    std::optional<std::int64_t> waiting;         // this bench's runs not yet at the site
    std::optional<std::string> unreachableSince; // since the pushes began to fail
};

struct Facts {
    PortsFacts ports;
    std::vector<PortFacts> checked;
    fwlinux::UserIdentity user;
    std::vector<fwlinux::UdevRuleFile> rules;
    BrlttyFacts brltty;
    BusFacts bus;
    HistoryProbe history;
    SiteFacts site;
};

} // namespace fwcli::doctor
