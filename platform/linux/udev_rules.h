// The udev rule files a system reads, which of their lines name a USB device's ids, and
// whether such a line reaches the device's tty: for telling whether fwload's rule is
// installed for the device, and whether another program's rules (brltty's) claim it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/udev_record.h"

namespace fwlinux {

// A USB device's ids as sysfs shows them and udev's rules compare them: four lower-case hex
// digits each; the revision (bcdDevice) likewise when the record has it.
struct UsbIds {
    std::string vendor;
    std::string product;
    std::optional<std::string> revision;
};

// The ids of a port's udev record (ID_VENDOR_ID, ID_MODEL_ID, ID_REVISION); nullopt unless
// both ids are four hex digits (nothing else from a record may reach a rule's text).
std::optional<UsbIds> UsbIdsOf(const UdevProperties& record);

struct UdevRuleFile {
    std::filesystem::path path;
    std::string text;
    // Why the text is empty when it was not read: what the file is instead of a regular file
    // ("a FIFO", "a folder"), or the error that stopped the read.
    std::string otherKind{};
    int readError = 0;
};

// The folders udev reads its rules from, in the order in which a file of one name in an
// earlier folder hides one of the same name in a later one.
std::vector<std::filesystem::path> UdevRuleFolders(const std::filesystem::path& root = "/");

// The rule files udev reads under `root`, sorted by name as udev reads them; a file masked
// by a link to /dev/null, and the files it hides, are left out. Only regular files are
// read: a FIFO, a device or a folder of a rule file's name keeps its place with no text.
std::vector<UdevRuleFile> ReadUdevRuleFiles(const std::filesystem::path& root = "/");

// One KEY{attribute} OP "value" of a rule line.
struct RuleKey {
    std::string key; // e.g. ATTRS{idVendor}, TAG, ENV{ID_MM_DEVICE_IGNORE}
    std::string op;  // ==, !=, =, +=, -=, :=
    std::string value;
};

// A rule line (continuation lines joined) that names a device's ids.
struct RuleLine {
    std::filesystem::path file;
    int number = 0; // of its first line in the file, from 1
    std::vector<RuleKey> keys;

    bool Assigns(const std::string& key, const std::string& value) const;
    // Whether the line sets TAG+="uaccess": logind then gives the device to the seat's user.
    bool GrantsSeatAccess() const;
};

// The keys of one rule line; empty for a comment or a blank line.
std::vector<RuleKey> ParseRuleLine(const std::string& line);

// The lines of the files whose conditions on USB ids all hold for these ids: ATTRS{idVendor}
// and ATTRS{idProduct} (or ATTR), ENV{ID_VENDOR_ID} and ENV{ID_MODEL_ID}, and the kernel's
// ENV{PRODUCT} ("vendor/product/revision" in hex without leading zeros), with udev's
// patterns (* ? [] and | between alternatives). Lines with no condition on the ids, and
// conditions on anything else, are not looked at.
std::vector<RuleLine> RuleLinesNaming(const std::vector<UdevRuleFile>& files, const UsbIds& ids);

// How a rule line reads for a USB CDC device's tty when the device is plugged in (udev's
// "add"), as far as the rules' text tells.
enum class TtyReach { Applies, Never, CannotTell };

// A USB CDC device's tty as udev's rules see it on "add": the node itself (subsystem tty,
// no driver, its kernel name), above it the USB interface (subsystem usb, driver cdc_acm),
// and above that the USB device (subsystem usb, driver usb, the ids as its attributes).
struct UsbTty {
    UsbIds ids;
    std::optional<std::string> kernel; // "ttyACM0"; nullopt: not known
};

struct TtyRuleLine {
    RuleLine line;
    TtyReach reach = TtyReach::Applies;
    // Never, CannotTell: the condition that decides, as a clause (SUBSYSTEM=="usb" never
    // holds for its tty when it is plugged in).
    std::string why;
};

// The lines that name the device's ids (as RuleLinesNaming finds them), each judged for its
// tty on "add": every match key of the line (ACTION, SUBSYSTEM, KERNEL and DRIVER on the
// tty; ATTRS, SUBSYSTEMS, DRIVERS and KERNELS on one and the same device of the tty and
// those above it; an ATTR of the ids never, for a tty has none), and the GOTOs of the lines
// before it in its file that may jump over it. A key whose truth depends on more than the
// text (ENV, PROGRAM, IMPORT, TEST, an attribute not known here, a key udev does not know)
// makes it CannotTell.
std::vector<TtyRuleLine> RuleLinesForTty(const std::vector<UdevRuleFile>& files, const UsbTty& tty);

// Whether a file's name sorts before logind's 73-seat-late.rules: only then does the uaccess
// tag its lines set reach logind.
bool ReadBeforeSeatRules(const std::filesystem::path& file);

} // namespace fwlinux
