// fwload --doctor's items as functions of the facts they read: a machine where everything is
// in order, and from it, one fact changed at a time, each item's ok, warning and fail with
// what it says and the fix it gives.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <linux/posix_acl.h>
#include <string>
#include <vector>

#include "cli/doctor/doctor_checks.h"
#include "cli/doctor/doctor_report.h"
#include "cli/ports/udev_rule.h"
#include "cli/site/site_choice.h"

namespace {

using namespace fwcli::doctor;
using fwlinux::ModemManagerState;

const std::string ACM0 = "/dev/ttyACM0";
const std::string HISTORY = "/home/ann/.local/state/fwload/history.db";
constexpr uid_t ANN = 1000;
constexpr gid_t DIALOUT = 20;

fwlinux::UdevProperties UsbRecord() {
    return {{"ID_BUS", "usb"},
            {"ID_VENDOR_ID", "1234"},
            {"ID_MODEL_ID", "5678"},
            {"ID_MM_DEVICE_IGNORE", "1"}};
}

// Ann at the seat, her device plugged in with fwload's own rule installed, ModemManager
// running and told to keep away, nobody else on the port, her history writable.
Facts Healthy() {
    Facts f;
    f.ports.listed = {{ACM0, "\\Device\\USBSER000", "cdc_acm"}};
    PortFacts port;
    port.path = ACM0;
    port.udev = UsbRecord();
    // As logind leaves the node for the seat's user: root:dialout 0660 and an entry for her.
    port.node.group = DIALOUT;
    port.node.groupName = "dialout";
    port.node.mode = 020660;
    port.node.acl = {{ACL_USER_OBJ, 6, 0},
                     {ACL_USER, 6, ANN},
                     {ACL_GROUP_OBJ, 6, 0},
                     {ACL_MASK, 6, 0},
                     {ACL_OTHER, 0, 0}};
    f.checked = {port};
    f.user = {ANN, "ann", {ANN}, {ANN}};
    f.rules = {{"/etc/udev/rules.d/70-fwload.rules", *fwcli::UdevRuleFor(UsbRecord())},
               {"/usr/lib/udev/rules.d/73-seat-late.rules",
                "TAG==\"uaccess\", ENV{MAJOR}!=\"\", RUN{builtin}+=\"uaccess\"\n"}};
    f.bus = {ModemManagerState::Running, std::chrono::milliseconds(2000)};
    f.history.path = HISTORY;
    f.history.exists = true;
    f.history.stoppedAt = HISTORY;
    f.history.owner = ANN;
    f.history.freeBytes = 1ULL << 30;
    return f;
}

PortFacts& Port(Facts& f) {
    return f.checked.front();
}

void NoAccess(Facts& f) {
    Port(f).node.acl.clear();
    Port(f).node.accessError = EACCES;
}

void NoRules(Facts& f) {
    f.rules.clear();
}

void WithoutIgnore(Facts& f) {
    Port(f).udev->erase("ID_MM_DEVICE_IGNORE");
}

void NoDevice(Facts& f) {
    f.ports.listed.clear();
    f.checked.clear();
}

// The site named in site.conf, its server answering, its schema current, and the bench's
// login a member of fwload_bench only.
void SiteInOrder(Facts& f) {
    f.site.configured = true;
    f.site.conninfo = "host=db.centre dbname=fwload user=bench3";
    f.site.source = "/etc/fwload/site.conf";
    f.site.bench = "bench-3";
    f.site.login = "bench3";
    f.site.schema = fwsite::SITE_SCHEMA_VERSION;
    f.site.rights = fwsite::SiteRights{true, true, false, false};
    f.site.waiting = 0;
}

// As brltty writes its rules: the kernel's PRODUCT, hex without leading zeros.
const std::string BRLTTY_FTDI = "# Device: 0403:6001\n"
                                "ENV{PRODUCT}==\"403/6001/*\", ATTRS{manufacturer}==\"FTDI\", "
                                "ENV{BRLTTY_BRAILLE_DRIVER}=\"hd,ht\", GOTO=\"brltty_usb_run\"\n";
const std::string BRLTTY_OURS = "# Device: 1234:5678\n"
                                "ENV{PRODUCT}==\"1234/5678/*\", ENV{BRLTTY_BRAILLE_DRIVER}=\"bm\", "
                                "GOTO=\"brltty_usb_run\"\n";
const fwlinux::UdevRuleFile BRLTTY_RULES{"/usr/lib/udev/rules.d/85-brltty.rules",
                                         BRLTTY_FTDI + BRLTTY_OURS};

struct CheckCase {
    const char* what;
    const char* check;
    std::function<void(Facts&)> change;
    Verdict verdict;
    const char* finding; // found in the finding
    const char* fix;     // found in the fix; "" when there must be none
    const char* notInFix = nullptr;
};

const CheckCase kCheckCases[] = {
    // usb-port
    {"one port", "usb-port", [](Facts&) {}, Verdict::Ok, "found /dev/ttyACM0 (driver cdc_acm)", ""},
    {"the simulator's port", "usb-port",
     [](Facts& f) {
         f.ports.mapFile = "/tmp/ports";
         f.ports.listed.front().driver.reset();
     },
     Verdict::Ok, "(\\Device\\USBSER000 in the port map /tmp/ports)", ""},
    {"--port names a listed port", "usb-port", [](Facts& f) { f.ports.asked = ACM0; }, Verdict::Ok,
     "a USB CDC port: /dev/ttyACM0", ""},
    {"two ports", "usb-port",
     [](Facts& f) {
         f.ports.listed.push_back({"/dev/ttyACM1", "\\Device\\USBSER001", "cdc_acm"});
     },
     Verdict::Warning,
     "2 USB CDC ports: /dev/ttyACM0, /dev/ttyACM1; without --port fwload takes "
     "the first, /dev/ttyACM0",
     "fwload --port /dev/ttyACM1"},
    {"no port", "usb-port", NoDevice, Verdict::Fail,
     "no USB CDC port: no tty has the cdc_acm driver bound", "start its bootloader"},
    {"no port in the map file", "usb-port",
     [](Facts& f) {
         NoDevice(f);
         f.ports.mapFile = "/tmp/ports";
     },
     Verdict::Fail, "no USB CDC port in the port map /tmp/ports", "start its bootloader"},
    {"--port names another kind of port", "usb-port",
     [](Facts& f) {
         f.ports.asked = "/dev/ttyS0";
         f.ports.problem = fwcli::PortProblem{"/dev/ttyS0: not a USB CDC port (a serial port of "
                                              "another driver)",
                                              false};
     },
     Verdict::Fail, "/dev/ttyS0: not a USB CDC port", "Name the device's own port"},
    {"--port names a port not plugged in", "usb-port",
     [](Facts& f) {
         NoDevice(f);
         f.ports.asked = "/dev/ttyACM3";
         f.ports.problem = fwcli::PortProblem{"/dev/ttyACM3: no such port", true};
     },
     Verdict::Fail, "/dev/ttyACM3: no such port", "start its bootloader"},

    // port-access
    {"the seat's access list", "port-access", [](Facts&) {}, Verdict::Ok,
     "this user may read and write it through the access list logind keeps for the user at the "
     "seat (uaccess)",
     ""},
    {"the group", "port-access",
     [](Facts& f) {
         Port(f).node.acl.clear();
         f.user.groups.push_back(DIALOUT);
     },
     Verdict::Ok, "as a member of the group dialout", ""},
    {"the owner", "port-access",
     [](Facts& f) {
         Port(f).node.acl.clear();
         Port(f).node.owner = ANN;
         Port(f).node.mode = 020600;
     },
     Verdict::Ok, "as its owner", ""},
    {"everyone", "port-access",
     [](Facts& f) {
         Port(f).node.acl.clear();
         Port(f).node.mode = 020666;
     },
     Verdict::Ok, "everyone may (mode 0666)", ""},
    {"root", "port-access", [](Facts& f) { f.user.uid = 0; }, Verdict::Warning,
     "root may open any port", "as the user who updates"},
    {"no way in", "port-access", NoAccess, Verdict::Fail,
     "this user may not open it for reading and writing (Permission denied); its group is "
     "dialout, mode 0660",
     "fwload --udev-rule | sudo tee /etc/udev/rules.d/70-fwload.rules"},
    {"no way in: joining the group is the other fix", "port-access", NoAccess, Verdict::Fail,
     "may not open it", "sudo usermod -aG dialout \"$USER\", then log out and in again"},
    {"joined the group since the session began", "port-access",
     [](Facts& f) {
         NoAccess(f);
         f.user.memberOf.push_back(DIALOUT);
     },
     Verdict::Fail, "may not open it",
     "You have joined the group dialout, but this session began before: log out and in again.",
     "--udev-rule"},
    {"no way in, not a USB device: no rule can help", "port-access",
     [](Facts& f) {
         NoAccess(f);
         Port(f).udev.reset();
     },
     Verdict::Fail, "may not open it", "Join the group that owns it: sudo usermod -aG dialout",
     "--udev-rule"},
    {"the access list's mask takes writing away", "port-access",
     [](Facts& f) {
         Port(f).node.acl[3].perm = ACL_READ;
         Port(f).node.accessError = EACCES;
     },
     Verdict::Fail, "may not open it", "--udev-rule"},
    {"gone since the map was read", "port-access",
     [](Facts& f) { Port(f).node.statError = ENOENT; }, Verdict::Fail,
     "cannot look at it: No such file or directory", ""},

    // udev-rule
    {"fwload's own rule", "udev-rule", [](Facts&) {}, Verdict::Ok,
     "/etc/udev/rules.d/70-fwload.rules (line 9) gives USB 1234:5678 to the user at the seat "
     "(uaccess), before logind's 73-seat-late.rules",
     ""},
    {"no rule, the port opens all the same", "udev-rule", NoRules, Verdict::Warning,
     "no rule in /etc/udev/rules.d or /usr/lib/udev/rules.d gives USB 1234:5678 to the user at "
     "the seat",
     "fwload --udev-rule | sudo tee /etc/udev/rules.d/70-fwload.rules"},
    {"no rule, and the port does not open", "udev-rule",
     [](Facts& f) {
         NoRules(f);
         NoAccess(f);
     },
     Verdict::Fail, "no rule", "sudo udevadm control --reload && sudo udevadm trigger"},
    {"a rule for other ids", "udev-rule",
     [](Facts& f) {
         f.rules.front().text =
             *fwcli::UdevRuleFor({{"ID_VENDOR_ID", "1234"}, {"ID_MODEL_ID", "9999"}});
     },
     Verdict::Warning, "no rule", "fwload --udev-rule"},
    {"a rule that sets the group only", "udev-rule",
     [](Facts& f) {
         f.rules.front().text = "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"1234\", "
                                "ATTRS{idProduct}==\"5678\", GROUP=\"dialout\", MODE=\"0660\"\n";
     },
     Verdict::Warning, "no rule", "fwload --udev-rule"},
    {"the rule numbered after logind's", "udev-rule",
     [](Facts& f) { f.rules.front().path = "/etc/udev/rules.d/80-fwload.rules"; }, Verdict::Warning,
     "80-fwload.rules (line 9) gives USB 1234:5678 to the user at the seat, but its name sorts "
     "after 73-seat-late.rules",
     "Then remove the late one: sudo rm /etc/udev/rules.d/80-fwload.rules"},
    {"8 sorts after 73 as udev sorts names", "udev-rule",
     [](Facts& f) {
         f.rules.front().path = "/etc/udev/rules.d/8-fwload.rules";
         NoAccess(f);
     },
     Verdict::Fail, "sorts after 73-seat-late.rules", "Under a number below 73"},
    {"a late rule of a package is not removed", "udev-rule",
     [](Facts& f) { f.rules.front().path = "/usr/lib/udev/rules.d/99-fwload.rules"; },
     Verdict::Warning, "sorts after", "fwload --udev-rule", "sudo rm"},
    {"not a USB device", "udev-rule", [](Facts& f) { Port(f).udev.reset(); }, Verdict::Ok,
     "not a USB device (no USB ids in udev): no rule can name it, and none is needed", ""},

    // modem-manager
    {"running, the device ignored", "modem-manager", [](Facts&) {}, Verdict::Ok,
     "running, and the port's udev record has ID_MM_DEVICE_IGNORE=1: it leaves the port alone", ""},
    {"running, the device not ignored", "modem-manager", WithoutIgnore, Verdict::Fail,
     "running, and the port's udev record lacks ID_MM_DEVICE_IGNORE=1: it may send modem probes",
     "sudo systemctl disable --now ModemManager"},
    {"running, the device not ignored: the rule is the fix", "modem-manager", WithoutIgnore,
     Verdict::Fail, "lacks", "fwload --udev-rule | sudo tee"},
    {"the property not 1", "modem-manager",
     [](Facts& f) { (*Port(f).udev)["ID_MM_DEVICE_IGNORE"] = "0"; }, Verdict::Fail, "lacks",
     "fwload --udev-rule"},
    {"not running", "modem-manager",
     [](Facts& f) {
         WithoutIgnore(f);
         f.bus.state = ModemManagerState::NotRunning;
     },
     Verdict::Ok, "not running", ""},
    {"no system bus", "modem-manager",
     [](Facts& f) {
         WithoutIgnore(f);
         f.bus.state = ModemManagerState::NoBus;
     },
     Verdict::Ok, "not running: there is no system bus", ""},
    {"a silent bus, the device not ignored", "modem-manager",
     [](Facts& f) {
         WithoutIgnore(f);
         f.bus.state = ModemManagerState::NoAnswer;
     },
     Verdict::Warning,
     "whether it runs cannot be told: the system bus did not answer, and the "
     "port's udev record lacks ID_MM_DEVICE_IGNORE=1",
     "fwload --udev-rule"},
    {"a silent bus, the device ignored", "modem-manager",
     [](Facts& f) { f.bus.state = ModemManagerState::NoAnswer; }, Verdict::Ok,
     "it leaves the port alone", ""},
    {"a port udev does not know", "modem-manager", [](Facts& f) { Port(f).udev.reset(); },
     Verdict::Ok, "udev has no record of the port", ""},
    {"no device, running", "modem-manager", NoDevice, Verdict::Warning,
     "running: it probes a USB CDC port as a modem unless", "fwload --udev-rule"},
    {"no device, not running", "modem-manager",
     [](Facts& f) {
         NoDevice(f);
         f.bus.state = ModemManagerState::NotRunning;
     },
     Verdict::Ok, "not running", ""},
    {"no device, a silent bus", "modem-manager",
     [](Facts& f) {
         NoDevice(f);
         f.bus.state = ModemManagerState::NoAnswer;
     },
     Verdict::Warning, "whether it runs cannot be told", "fwload --udev-rule"},

    // brltty
    {"not installed", "brltty", [](Facts&) {}, Verdict::Ok, "not installed", ""},
    {"not installed, a rule of it left behind", "brltty",
     [](Facts& f) { f.rules.push_back(BRLTTY_RULES); }, Verdict::Ok, "not installed", ""},
    {"installed, its rules claim other ids", "brltty",
     [](Facts& f) {
         f.brltty.installed = true;
         f.rules.push_back({BRLTTY_RULES.path, BRLTTY_FTDI});
     },
     Verdict::Ok, "installed; its rules do not claim USB 1234:5678", ""},
    {"installed, its rules claim the device", "brltty",
     [](Facts& f) {
         f.brltty.installed = true;
         f.rules.push_back(BRLTTY_RULES);
     },
     Verdict::Fail,
     "installed, and /usr/lib/udev/rules.d/85-brltty.rules (line 4) claims USB 1234:5678: "
     "brltty takes the port when the device is plugged in",
     "sudo ln -s /dev/null /etc/udev/rules.d/85-brltty.rules"},
    {"installed, its rules claim the device: or remove it", "brltty",
     [](Facts& f) {
         f.brltty.installed = true;
         f.rules.push_back(BRLTTY_RULES);
     },
     Verdict::Fail, "claims", "sudo apt remove brltty"},
    {"running, an older rule by attributes claims the device", "brltty",
     [](Facts& f) {
         f.brltty.running = true;
         f.rules.push_back({"/etc/udev/rules.d/90-braille.rules",
                            "ATTRS{idVendor}==\"1234\", ATTRS{idProduct}==\"56[0-9]8\", "
                            "RUN+=\"/usr/bin/brltty -d usb:\"\n"});
     },
     Verdict::Fail, "running, and /etc/udev/rules.d/90-braille.rules (line 1) claims",
     "comment out line 1 of /etc/udev/rules.d/90-braille.rules"},
    {"installed, a port without USB ids", "brltty",
     [](Facts& f) {
         f.brltty.installed = true;
         f.rules.push_back(BRLTTY_RULES);
         Port(f).udev.reset();
     },
     Verdict::Ok, "installed; the port has no USB ids for its rules to claim", ""},
    {"installed, no device to compare", "brltty",
     [](Facts& f) {
         NoDevice(f);
         f.brltty.installed = true;
         f.brltty.running = true;
     },
     Verdict::Warning, "installed and running: its udev rules claim many USB serial chips",
     "with the device plugged in"},

    // port-holders
    {"nobody", "port-holders", [](Facts&) {}, Verdict::Ok,
     "no other program has it open, as far as /proc shows", ""},
    {"nobody, seen as root", "port-holders", [](Facts& f) { f.user.uid = 0; }, Verdict::Ok,
     "no other program has it open", "", "/proc"},
    {"a serial terminal", "port-holders",
     [](Facts& f) {
         Port(f).holders = {{4242, "minicom"}};
     },
     Verdict::Fail, "held by minicom (pid 4242)",
     "Close minicom (pid 4242), or wait for it to end: the device must have the port to itself."},
    {"two, one of them unnamed", "port-holders",
     [](Facts& f) {
         Port(f).holders = {{4242, "minicom"}, {77, std::nullopt}};
     },
     Verdict::Fail, "held by minicom (pid 4242), pid 77", "or wait for them to end"},
    {"ModemManager probing", "port-holders",
     [](Facts& f) {
         Port(f).holders = {{311, "ModemManager"}};
     },
     Verdict::Warning, "held by ModemManager (pid 311): ModemManager probes a freshly plugged port",
     "Wait a few seconds. To keep it away for good, install fwload's udev rule"},

    // history
    {"writable", "history", [](Facts&) {}, Verdict::Ok,
     "/home/ann/.local/state/fwload/history.db can be written", ""},
    {"not made yet", "history",
     [](Facts& f) {
         f.history.exists = false;
         f.history.stoppedAt = "/home/ann";
     },
     Verdict::Ok, "does not exist yet; the first update makes it", ""},
    {"made by sudo fwload", "history",
     [](Facts& f) {
         f.history.problem = "attempt to write a readonly database";
         f.history.owner = 0;
     },
     Verdict::Fail,
     "/home/ann/.local/state/fwload/history.db cannot be written (attempt to write a readonly "
     "database): updates go on, but are not recorded",
     "It belongs to root (made by sudo fwload?). Give it back to this user:\n"
     "  sudo chown -R \"$USER\": /home/ann/.local/state/fwload"},
    {"a folder on its way that is not fwload's", "history",
     [](Facts& f) {
         f.history.exists = false;
         f.history.problem = "/: Permission denied";
         f.history.stoppedAt = "/";
         f.history.owner = 0;
     },
     Verdict::Fail, "cannot be written (/: Permission denied)",
     "Let this user write /, or set XDG_STATE_HOME to a folder it may write.", "chown"},
    {"another writer holds it", "history", [](Facts& f) { f.history.busy = true; },
     Verdict::Warning, "is being written by another process", "again"},
    {"a full disk", "history", [](Facts& f) { f.history.freeBytes = 4096; }, Verdict::Warning,
     "its disk has 4 KiB free, and a full disk stops the record (never the update)",
     "Free some space"},

    // site: a site away, or one that is not in order, never stops an update: a warning;
    // only a connection string that must not be used fails.
    {"none configured", "site", [](Facts&) {}, Verdict::Ok,
     "no site configured: the history stays on this bench", ""},
    {"in order", "site", SiteInOrder, Verdict::Ok,
     "host=db.centre dbname=fwload user=bench3 (from /etc/fwload/site.conf), bench bench-3: "
     "reachable as bench3; schema version 2; may read and insert runs; no run waiting",
     ""},
    {"over TLS, runs waiting", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.tls = true;
         f.site.waiting = 3;
     },
     Verdict::Ok,
     "reachable as bench3 over TLS; schema version 2; may read and insert runs; 3 "
     "runs waiting",
     ""},
    {"a password in the connection string", "site",
     [](Facts& f) {
         f.site.configured = true;
         f.site.refused = "the site's connection string holds a password: give it in ~/.pgpass, "
                          "PGPASSFILE or a service file instead";
     },
     Verdict::Fail,
     "the site's connection string holds a password: give it in ~/.pgpass, PGPASSFILE or a "
     "service file instead",
     "Take the password out of --site or site.conf's conninfo.", "host="},
    {"a connection string libpq cannot read", "site",
     [](Facts& f) {
         f.site.configured = true;
         f.site.refused = "the site's connection string: missing \"=\" after \"dbname\"";
     },
     Verdict::Fail, "missing \"=\" after \"dbname\"", "postgresql:// URI"},
    {"the server away", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.unreachable = "connection to server on socket \"/run/x/.s.PGSQL.5432\" failed: "
                              "No such file or directory";
         f.site.unreachableSince = "2027-01-02T10:42:00.000Z";
         f.site.waiting = 1;
     },
     Verdict::Warning,
     "bench bench-3: not reachable (connection to server on socket \"/run/x/.s.PGSQL.5432\" "
     "failed: No such file or directory); pushes failing since 2027-01-02T10:42:00.000Z; 1 run "
     "waiting here for it; updates go on and are recorded here",
     "See that the server is running and that this bench reaches it over the network", "pgpass"},
    {"no password for the login", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.unreachable = "connection to server failed: fe_sendauth: no password supplied";
     },
     Verdict::Warning,
     "not reachable (connection to server failed: fe_sendauth: no password supplied); no run "
     "waiting; updates go on and are recorded here",
     "Give this login's password in ~/.pgpass (mode 0600)"},
    {"no schema", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.schema = 0;
         f.site.rights.reset();
     },
     Verdict::Warning, "reachable as bench3; the database has no fwload schema yet; no run",
     "Run fwload --site-init as the centre's administrator"},
    {"an older schema", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.schema = 1;
     },
     Verdict::Warning, "schema version 1, older than this fwload's 2; may read and insert",
     "Run fwload --site-init as the centre's administrator"},
    {"a newer schema", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.schema = 3;
     },
     Verdict::Warning, "schema version 3: this fwload is older than the site (it knows version 2)",
     "Install the fwload the centre's other benches run."},
    {"a schema that cannot be read", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.schema = std::string("permission denied for table fwload_schema");
         f.site.rights.reset();
     },
     Verdict::Warning,
     "its schema's version cannot be told (permission denied for table fwload_schema)", ""},
    {"a login that may not read the schema", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.schema = std::string("permission denied for table fwload_schema");
         f.site.rights = fwsite::SiteRights{};
     },
     Verdict::Warning, "reachable as bench3; this login may neither read nor insert runs; no run",
     "GRANT fwload_bench TO bench3;"},
    {"a login that may not insert", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.rights = fwsite::SiteRights{true, false, false, false};
     },
     Verdict::Warning, "this login may not insert runs, so none reach the site",
     "As the centre's administrator: GRANT fwload_bench TO bench3;", "CREATE ROLE"},
    {"a login with no rights, named in capitals", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.login = "Bench 3";
         f.site.rights = fwsite::SiteRights{};
     },
     Verdict::Warning, "this login may neither read nor insert runs",
     "GRANT fwload_bench TO \"Bench 3\";"},
    {"a login that may change records", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.rights = fwsite::SiteRights{true, true, true, true};
     },
     Verdict::Warning,
     "may read and insert runs; this login may change or delete the site's records: benches "
     "should log in as a member of fwload_bench only",
     "  CREATE ROLE \"bench-3\" LOGIN IN ROLE fwload_bench;\n  \\password \"bench-3\"\nand "
     "name it in site.conf's conninfo: user=bench-3",
     "GRANT"},
    {"a line of site.conf ignored", "site",
     [](Facts& f) {
         SiteInOrder(f);
         f.site.warnings = {"/etc/fwload/site.conf:3: unknown key 'bnech', ignored"};
     },
     Verdict::Warning, "no run waiting; /etc/fwload/site.conf:3: unknown key 'bnech', ignored",
     "Correct or remove the lines of site.conf named"},
    {"PGPASSWORD set, no site", "site",
     [](Facts& f) { f.site.warnings = {fwcli::PGPASSWORD_IGNORED}; }, Verdict::Warning,
     "no site configured: the history stays on this bench; PGPASSWORD is ignored",
     "Unset PGPASSWORD"},

    // system-bus: a bus never stops an update, so its worst is a warning.
    {"answered", "system-bus", [](Facts&) {}, Verdict::Ok, "answered within 2 s", ""},
    {"answered: not running", "system-bus",
     [](Facts& f) { f.bus.state = ModemManagerState::NotRunning; }, Verdict::Ok,
     "answered within 2 s", ""},
    {"none", "system-bus", [](Facts& f) { f.bus.state = ModemManagerState::NoBus; },
     Verdict::Warning, "there is none to ask", "sudo systemctl start dbus"},
    {"silent", "system-bus",
     [](Facts& f) {
         f.bus.state = ModemManagerState::NoAnswer;
         f.bus.deadline = std::chrono::milliseconds(2500);
     },
     Verdict::Warning, "did not answer within 2.5 s: fwload does not wait for it",
     "systemctl status dbus"},
};

TEST(DoctorChecks, AHealthyMachineIsOkThroughout) {
    const std::vector<CheckResult> results = RunChecks(Healthy());
    std::vector<std::string> order;
    for (const CheckResult& r : results) {
        order.push_back(r.check);
        EXPECT_EQ(r.verdict, Verdict::Ok) << r.check << ": " << r.finding;
        EXPECT_EQ(r.fix, "") << r.check;
        EXPECT_EQ(r.port.value_or("(none)"),
                  r.check == "history" || r.check == "site" || r.check == "system-bus" ? "(none)"
                                                                                       : ACM0)
            << r.check;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"usb-port", "port-access", "udev-rule",
                                               "modem-manager", "brltty", "port-holders", "history",
                                               "site", "system-bus"}));
}

TEST(DoctorChecks, EachItemSaysOkWarningOrFailWithTheFix) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(std::string(c.check) + ": " + c.what);
        Facts facts = Healthy();
        c.change(facts);
        const std::vector<CheckResult> results = RunChecks(facts);
        const auto found = std::find_if(results.begin(), results.end(),
                                        [&](const CheckResult& r) { return r.check == c.check; });
        ASSERT_NE(found, results.end());
        EXPECT_EQ(VerdictName(found->verdict), std::string(VerdictName(c.verdict)));
        EXPECT_NE(found->finding.find(c.finding), std::string::npos) << found->finding;
        EXPECT_EQ(found->finding.find('\n'), std::string::npos) << "one line: " << found->finding;
        if (*c.fix == '\0') {
            EXPECT_EQ(found->fix, "");
        } else {
            EXPECT_NE(found->fix.find(c.fix), std::string::npos) << found->fix;
        }
        if (c.notInFix != nullptr) {
            EXPECT_EQ(found->fix.find(c.notInFix), std::string::npos) << found->fix;
        }
    }
}

// Without a device the items about one are left out; what can be told of the machine is
// told.
TEST(DoctorChecks, WithoutADeviceTheMachinesItemsRemain) {
    Facts facts = Healthy();
    NoDevice(facts);
    std::vector<std::string> order;
    for (const CheckResult& r : RunChecks(facts)) {
        order.push_back(r.check);
        EXPECT_EQ(r.port, std::nullopt) << r.check;
    }
    EXPECT_EQ(order, (std::vector<std::string>{"usb-port", "modem-manager", "brltty", "history",
                                               "site", "system-bus"}));
}

// Each port found is looked at on its own.
TEST(DoctorChecks, EachPortHasItsOwnItems) {
    Facts facts = Healthy();
    PortFacts second = Port(facts);
    second.path = "/dev/ttyACM1";
    second.holders = {{4242, "minicom"}};
    facts.checked.push_back(second);
    std::vector<std::string> holders;
    for (const CheckResult& r : RunChecks(facts)) {
        if (r.check == "port-holders") {
            holders.push_back(*r.port + " " + VerdictName(r.verdict));
        }
    }
    EXPECT_EQ(holders, (std::vector<std::string>{"/dev/ttyACM0 ok", "/dev/ttyACM1 fail"}));
}

// What a rule line decides for the device's tty when the device is plugged in: every
// condition it has, and the jumps of the lines before it. The device: USB 1234:5678 on
// /dev/ttyACM0, its rule file read before logind's.
struct RuleVerdictCase {
    const char* what;
    std::string text; // of /etc/udev/rules.d/70-fwload.rules
    Verdict verdict;
    std::string finding;
    const char* tags = nullptr; // CURRENT_TAGS of the port's udev record
};

const std::string IDS = R"(ATTRS{idVendor}=="1234", ATTRS{idProduct}=="5678", )";
const std::string GRANT = IDS + R"(TAG+="uaccess")";
const std::string GIVES = "(line 1) gives USB 1234:5678 to the user at the seat (uaccess), "
                          "before logind's 73-seat-late.rules";
const std::string NOT_ITS_TTY = "no rule in /etc/udev/rules.d or /usr/lib/udev/rules.d gives "
                                "USB 1234:5678 to the user at the seat (uaccess): "
                                "/etc/udev/rules.d/70-fwload.rules (line ";
const std::string MAY_GIVE = "(line 1) may give USB 1234:5678 to the user at the seat "
                             "(uaccess), before logind's 73-seat-late.rules, but fwload cannot "
                             "tell whether ";

const RuleVerdictCase kRuleVerdictCases[] = {
    {"the ids alone", GRANT, Verdict::Ok, GIVES},
    {"the tty's subsystem", R"(SUBSYSTEM=="tty", )" + GRANT, Verdict::Ok, GIVES},
    {"subsystems to choose from", R"(SUBSYSTEM=="usb|tty", )" + GRANT, Verdict::Ok, GIVES},
    {"a subsystem pattern", R"(SUBSYSTEM=="tt?", )" + GRANT, Verdict::Ok, GIVES},
    {"not another subsystem", R"(SUBSYSTEM!="usb", )" + GRANT, Verdict::Ok, GIVES},
    {"on add", R"(ACTION=="add", )" + GRANT, Verdict::Ok, GIVES},
    {"on add or change", R"(ACTION=="add|change", )" + GRANT, Verdict::Ok, GIVES},
    {"not on remove", R"(ACTION!="remove", )" + GRANT, Verdict::Ok, GIVES},
    {"the kernel's name", R"(KERNEL=="ttyACM[0-9]*", )" + GRANT, Verdict::Ok, GIVES},
    {"the USB device above the tty", R"(SUBSYSTEMS=="usb", DRIVERS=="usb", )" + GRANT, Verdict::Ok,
     GIVES},
    {"jumps the tty does not take",
     "ACTION!=\"add\", GOTO=\"end\"\nSUBSYSTEM!=\"tty\", GOTO=\"end\"\n" + GRANT +
         "\nLABEL=\"end\"",
     Verdict::Ok, "(line 3) gives USB 1234:5678"},

    {"the USB device, not its tty",
     R"(SUBSYSTEM=="usb", ATTR{idVendor}=="1234", ATTR{idProduct}=="5678", TAG+="uaccess")",
     Verdict::Warning, NOT_ITS_TTY + "1) names it, but SUBSYSTEM==\"usb\""},
    {"on remove only", R"(ACTION=="remove", )" + GRANT, Verdict::Warning,
     NOT_ITS_TTY + "1) names it, but ACTION==\"remove\""},
    {"the tty's own attributes, which hold no ids",
     R"(SUBSYSTEM=="tty", ATTR{idVendor}=="1234", ATTR{idProduct}=="5678", TAG+="uaccess")",
     Verdict::Warning, NOT_ITS_TTY + "1) names it, but ATTR{idVendor}==\"1234\""},
    {"not the tty", R"(SUBSYSTEM!="tty", )" + GRANT, Verdict::Warning,
     "names it, but SUBSYSTEM!=\"tty\""},
    {"another driver's ttys", R"(KERNEL=="ttyUSB*", )" + GRANT, Verdict::Warning,
     "names it, but KERNEL==\"ttyUSB*\""},
    {"the interface's driver with the device's ids", R"(DRIVERS=="cdc_acm", )" + GRANT,
     Verdict::Warning,
     "names it, but DRIVERS==\"cdc_acm\", ATTRS{idVendor}==\"1234\" and "
     "ATTRS{idProduct}==\"5678\" never hold on one device"},
    {"jumped over", "SUBSYSTEM==\"tty\", GOTO=\"skip\"\n" + GRANT + "\nLABEL=\"skip\"",
     Verdict::Warning, NOT_ITS_TTY + "2) names it, but line 1's GOTO=\"skip\""},

    {"a property set by another rule", R"(ENV{ID_BUS}=="usb", )" + GRANT, Verdict::Warning,
     MAY_GIVE + "ENV{ID_BUS}==\"usb\""},
    {"a program's answer", R"(PROGRAM=="/usr/bin/true", )" + GRANT, Verdict::Warning,
     MAY_GIVE + "PROGRAM==\"/usr/bin/true\""},
    {"an attribute of the device not known here", R"(ATTRS{serial}=="A1", )" + GRANT,
     Verdict::Warning,
     "fwload cannot tell whether ATTRS{serial}==\"A1\", "
     "ATTRS{idVendor}==\"1234\" and ATTRS{idProduct}==\"5678\" hold"},
    {"a jump on a property",
     "ENV{ID_USB_INTERFACES}!=\"*:020201:*\", GOTO=\"end\"\n" + GRANT + "\nLABEL=\"end\"",
     Verdict::Warning, "fwload cannot tell whether line 1's GOTO=\"end\""},
    {"a key udev does not know", R"(SUBSYTEM=="tty", )" + GRANT, Verdict::Warning,
     MAY_GIVE + "SUBSYTEM==\"tty\""},
    {"udev's record shows the tag it gave", R"(ENV{ID_BUS}=="usb", )" + GRANT, Verdict::Ok, GIVES,
     ":seat:uaccess:"},
    {"udev's record without the tag", R"(ENV{ID_BUS}=="usb", )" + GRANT, Verdict::Warning, MAY_GIVE,
     ":seat:"},
};

TEST(DoctorChecks, ARuleCountsOnlyWhenItAppliesToTheTtyOnAdd) {
    for (const RuleVerdictCase& c : kRuleVerdictCases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.text);
        Facts facts = Healthy();
        facts.rules.front().text = c.text + "\n";
        if (c.tags != nullptr) {
            (*Port(facts).udev)["CURRENT_TAGS"] = c.tags;
        }
        const CheckResult result = CheckUdevRule(Port(facts), facts.rules);
        EXPECT_EQ(VerdictName(result.verdict), std::string(VerdictName(c.verdict)));
        EXPECT_NE(result.finding.find(c.finding), std::string::npos) << result.finding;
        EXPECT_EQ(result.fix.empty(), c.verdict == Verdict::Ok) << result.fix;
    }
}

// Names a shell would split, expand or end a quote at, and bytes a terminal is shown escaped.
struct AwkwardName {
    const char* what;
    std::string name;
    bool bare; // printed as it is
};

const AwkwardName kAwkwardNames[] = {
    {"only safe characters", "my-gps_2.1+x,y@z:w%.rules", true},
    {"a space", "my gps.rules", false},
    {"a quote", "it's.rules", false},
    {"a dollar and a backquote", "$HOME`id`.rules", false},
    {"a star", "*.rules", false},
    {"a backslash", "back\\slash.rules", false},
    {"UTF-8 beyond ASCII", "caf\xc3\xa9 gps.rules", false},
    {"a line break", "a\nb.rules", false},
    {"a byte that is not UTF-8", "caf\xe9.rules", false},
    {"a terminal's escape and a quote", "\x1b]0;it's\x07.rules", false},
};

// A command the doctor prints with a name in it: where it starts in the report, where it
// ends (nullptr: at the line's end), and the words a shell must make of it.
struct CommandWithName {
    const char* what;
    std::function<void(Facts&, const std::string&)> change;
    const char* start;
    const char* end;
    std::function<std::vector<std::string>(const std::string&)> words;
};

const CommandWithName kCommandsWithNames[] = {
    {"a late rule file removed",
     [](Facts& f, const std::string& name) {
         f.rules.front().path = "/etc/udev/rules.d/99-" + name;
     },
     "sudo rm ", nullptr,
     [](const std::string& name) {
         return std::vector<std::string>{"sudo", "rm", "/etc/udev/rules.d/99-" + name};
     }},
    {"brltty's rule file masked",
     [](Facts& f, const std::string& name) {
         f.brltty.installed = true;
         f.rules.push_back({"/usr/lib/udev/rules.d/85-" + name, BRLTTY_OURS});
     },
     "sudo ln ", nullptr,
     [](const std::string& name) {
         return std::vector<std::string>{"sudo", "ln", "-s", "/dev/null",
                                         "/etc/udev/rules.d/85-" + name};
     }},
    {"the history's folder given back",
     [](Facts& f, const std::string& name) {
         f.history.path = f.history.stoppedAt = "/home/" + name + "/fwload/history.db";
         f.history.problem = "attempt to write a readonly database";
         f.history.owner = 0;
     },
     "sudo chown ", nullptr,
     [](const std::string& name) {
         return std::vector<std::string>{"sudo", "chown", "-R",
                                         "ann:", "/home/" + name + "/fwload"};
     }},
    {"the port to name",
     [](Facts& f, const std::string& name) {
         f.ports.listed.push_back({"/dev/" + name, "\\Device\\USBSER001", "cdc_acm"});
     },
     "fwload --port ", nullptr,
     [](const std::string& name) {
         return std::vector<std::string>{"fwload", "--port", "/dev/" + name, "..."};
     }},
    {"the group to join",
     [](Facts& f, const std::string& name) {
         NoAccess(f);
         Port(f).node.groupName = name;
     },
     "sudo usermod ", ", then",
     [](const std::string& name) {
         return std::vector<std::string>{"sudo", "usermod", "-aG", name, "ann"};
     }},
    {"the port's udev record looked at",
     [](Facts& f, const std::string& name) {
         Port(f).path = "/dev/" + name;
         f.rules.front().text = "ENV{ID_BUS}==\"usb\", " + GRANT + "\n";
     },
     "udevadm info ", " | grep",
     [](const std::string& name) {
         return std::vector<std::string>{"udevadm", "info", "--query=property",
                                         "--name=/dev/" + name};
     }},
};

// The words bash makes of a command line, as it would run it (with USER=ann).
std::vector<std::string> ShellWords(const std::string& command) {
    const std::filesystem::path script = std::filesystem::temp_directory_path() /
                                         ("fwload-doctor-words-" + std::to_string(::getpid()));
    std::ofstream(script, std::ios::binary)
        << "shopt -s failglob\nset -- " << command << "\nprintf '%s\\0' \"$@\"\n";
    std::FILE* shell = ::popen(("USER=ann bash " + script.string()).c_str(), "r");
    std::string out;
    char buffer[4096];
    for (std::size_t n = 0;
         shell != nullptr && (n = std::fread(buffer, 1, sizeof buffer, shell)) > 0;) {
        out.append(buffer, n);
    }
    EXPECT_NE(shell, nullptr);
    if (shell != nullptr) {
        EXPECT_EQ(::pclose(shell), 0) << command;
    }
    std::filesystem::remove(script);
    std::vector<std::string> words;
    for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
         start = end + 1) {
        words.push_back(out.substr(start, end - start));
    }
    return words;
}

TEST(DoctorChecks, EachCommandPrintedIsTheCommandToPaste) {
    for (const CommandWithName& command : kCommandsWithNames) {
        for (const AwkwardName& name : kAwkwardNames) {
            SCOPED_TRACE(std::string(command.what) + ", " + name.what);
            Facts facts = Healthy();
            command.change(facts, name.name);
            // As a terminal shows it, from where the user copies it.
            const std::string text = DoctorText(RunChecks(facts));
            const std::size_t start = text.find(command.start);
            ASSERT_NE(start, std::string::npos) << text;
            const std::size_t end = text.find(command.end != nullptr ? command.end : "\n", start);
            ASSERT_NE(end, std::string::npos) << text;
            const std::string line = text.substr(start, end - start);
            EXPECT_EQ(ShellWords(line), command.words(name.name)) << line;
            if (name.bare) {
                // Quoted only where it must be, so that the usual name reads as it is.
                EXPECT_EQ(line.find('\''), std::string::npos) << line;
                EXPECT_NE(line.find(name.name), std::string::npos) << line;
            }
        }
    }
}

} // namespace
