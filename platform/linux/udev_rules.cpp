#include "platform/linux/udev_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fnmatch.h>
#include <map>
#include <sstream>

#include "platform/linux/regular_file.h"

namespace fwlinux {
namespace {

namespace fs = std::filesystem;

// logind's rule that turns the uaccess tag into the seat user's access.
constexpr const char* SEAT_RULES = "73-seat-late.rules";

std::optional<std::string> HexId(const UdevProperties& record, const char* key) {
    const auto found = record.find(key);
    if (found == record.end() || found->second.size() != 4 ||
        !std::all_of(found->second.begin(), found->second.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0; })) {
        return std::nullopt;
    }
    std::string id = found->second;
    std::transform(id.begin(), id.end(), id.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
}

bool IsMasked(const fs::path& file) {
    std::error_code error;
    return fs::is_symlink(file, error) && fs::read_symlink(file, error) == "/dev/null";
}

// udev's match: any of the alternatives between '|' as a shell pattern.
bool PatternMatches(const std::string& pattern, const std::string& value) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t bar = pattern.find('|', start);
        const std::string alternative = pattern.substr(start, bar - start);
        if (::fnmatch(alternative.c_str(), value.c_str(), 0) == 0) {
            return true;
        }
        if (bar == std::string::npos) {
            return false;
        }
        start = bar + 1;
    }
}

// The kernel's PRODUCT of a USB device: "403/6001/600", hex without leading zeros.
std::string ProductString(const UsbIds& ids) {
    const auto bare = [](const std::string& hex) {
        const std::size_t first = hex.find_first_not_of('0');
        return first == std::string::npos ? std::string("0") : hex.substr(first);
    };
    return bare(ids.vendor) + "/" + bare(ids.product) + "/" + bare(ids.revision.value_or("0"));
}

bool IsOneOf(const std::string& key, std::initializer_list<const char*> names) {
    return std::any_of(names.begin(), names.end(), [&key](const char* n) { return key == n; });
}

// What a condition's key compares with, for the keys that are about USB ids.
std::optional<std::string> IdCompared(const std::string& key, const UsbIds& ids) {
    if (IsOneOf(key, {"ATTRS{idVendor}", "ATTR{idVendor}", "ENV{ID_VENDOR_ID}",
                      "ENV{ID_USB_VENDOR_ID}"})) {
        return ids.vendor;
    }
    if (IsOneOf(key, {"ATTRS{idProduct}", "ATTR{idProduct}", "ENV{ID_MODEL_ID}",
                      "ENV{ID_USB_MODEL_ID}"})) {
        return ids.product;
    }
    if (key == "ENV{PRODUCT}") {
        return ProductString(ids);
    }
    return std::nullopt;
}

bool NamesIds(const std::vector<RuleKey>& keys, const UsbIds& ids) {
    bool named = false;
    for (const RuleKey& k : keys) {
        const std::optional<std::string> compared = IdCompared(k.key, ids);
        if (!compared || (k.op != "==" && k.op != "!=")) {
            continue;
        }
        if (PatternMatches(k.value, *compared) != (k.op == "==")) {
            return false;
        }
        named = named || k.op == "==";
    }
    return named;
}

// The lines of a file that udev can read, continuation lines joined, numbered by their first.
std::vector<RuleLine> RuleLinesOf(const UdevRuleFile& file) {
    std::vector<RuleLine> lines;
    std::istringstream in(file.text);
    std::string part;
    std::string joined;
    int number = 0;
    int first = 0;
    while (std::getline(in, part)) {
        ++number;
        if (!part.empty() && part.back() == '\r') {
            part.pop_back();
        }
        if (joined.empty()) {
            first = number;
        }
        if (!part.empty() && part.back() == '\\') {
            part.pop_back();
            joined += part;
            continue;
        }
        joined += part;
        std::vector<RuleKey> keys = ParseRuleLine(joined);
        joined.clear();
        if (!keys.empty()) {
            lines.push_back({file.path, first, std::move(keys)});
        }
    }
    return lines;
}

// Three-valued, in this order so that "and" takes the least and "or" the greatest.
enum class Truth { False, Unknown, True };

Truth Not(Truth truth) {
    return truth == Truth::Unknown ? Truth::Unknown
           : truth == Truth::True  ? Truth::False
                                   : Truth::True;
}

struct Judged {
    Truth truth = Truth::True;
    std::string why; // False, Unknown: a clause that says which condition and how
};

// Of conditions that must all hold: the first that fails, else the first that cannot be told.
void AndInto(Judged& all, Judged one) {
    if (one.truth < all.truth) {
        all = std::move(one);
    }
}

std::string KeyText(const RuleKey& k) {
    return k.key + k.op + "\"" + k.value + "\"";
}

bool IsMatch(const RuleKey& k) {
    return k.op == "==" || k.op == "!=";
}

Truth Compare(const RuleKey& k, const std::string& value) {
    return PatternMatches(k.value, value) == (k.op == "==") ? Truth::True : Truth::False;
}

// A value the device lacks: "==" a pattern that needs some text never holds; anything else
// depends on how udev takes a missing value.
Truth Absent(const RuleKey& k) {
    return k.op == "==" && !PatternMatches(k.value, "") ? Truth::False : Truth::Unknown;
}

std::string BaseOf(const std::string& key) {
    return key.substr(0, key.find('{'));
}

bool IsParentKey(const RuleKey& k) {
    return IsMatch(k) &&
           IsOneOf(BaseOf(k.key), {"KERNELS", "SUBSYSTEMS", "DRIVERS", "ATTRS", "TAGS"});
}

// One device of the walk from the tty up; nullopt: not known here.
struct WalkDevice {
    std::optional<std::string> kernel;
    std::optional<std::string> subsystem;
    std::optional<std::string> driver;
    bool hasIds = false;
};

Truth OnDevice(const RuleKey& k, const WalkDevice& device, const UsbIds& ids) {
    const auto compare = [&k](const std::optional<std::string>& value) {
        return value ? Compare(k, *value) : Truth::Unknown;
    };
    if (k.key == "KERNELS") {
        return compare(device.kernel);
    }
    if (k.key == "SUBSYSTEMS") {
        return compare(device.subsystem);
    }
    if (k.key == "DRIVERS") {
        return compare(device.driver);
    }
    if (k.key == "ATTRS{idVendor}" || k.key == "ATTRS{idProduct}") {
        return device.hasIds ? Compare(k, k.key == "ATTRS{idVendor}" ? ids.vendor : ids.product)
                             : Absent(k);
    }
    return Truth::Unknown; // another attribute, or TAGS
}

std::string Listed(const std::vector<const RuleKey*>& keys) {
    std::string text;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == keys.size() ? " and " : ", ") + KeyText(*keys[i]);
    }
    return text;
}

// udev walks from the tty up for its ATTRS, SUBSYSTEMS, DRIVERS and KERNELS, and takes the
// line when all of them hold on one device.
Judged JudgeWalk(const std::vector<const RuleKey*>& keys, const UsbTty& tty) {
    if (keys.empty()) {
        return {};
    }
    const std::vector<WalkDevice> walk{{tty.kernel, "tty", std::nullopt, false},
                                       {std::nullopt, "usb", "cdc_acm", false},
                                       {std::nullopt, "usb", "usb", true}};
    // Above the USB device are hubs and the host's buses: unknown here, but none of them has
    // the device's ids.
    const bool byIds = std::any_of(keys.begin(), keys.end(), [](const RuleKey* k) {
        return k->op == "==" && (k->key == "ATTRS{idVendor}" || k->key == "ATTRS{idProduct}");
    });
    Truth any = byIds ? Truth::False : Truth::Unknown;
    for (const WalkDevice& device : walk) {
        Truth all = Truth::True;
        for (const RuleKey* k : keys) {
            all = std::min(all, OnDevice(*k, device, tty.ids));
        }
        any = std::max(any, all);
    }
    const bool one = keys.size() == 1;
    switch (any) {
    case Truth::True:
        return {};
    case Truth::False:
        return {any, Listed(keys) + (one ? " never holds for its tty or a device above it"
                                         : " never hold on one device, its tty or one above it")};
    case Truth::Unknown:
        break;
    }
    return {any, "fwload cannot tell whether " + Listed(keys) +
                     (one ? " holds for its tty or a device above it"
                          : " hold on one device, its tty or one above it")};
}

Judged JudgeKey(const RuleKey& k, const UsbTty& tty) {
    const std::string base = BaseOf(k.key);
    const auto judged = [&k](Truth truth, const std::string& more = "") -> Judged {
        switch (truth) {
        case Truth::True:
            return {};
        case Truth::False:
            return {truth, KeyText(k) + " never holds for its tty when it is plugged in" + more};
        case Truth::Unknown:
            break;
        }
        return {truth, "fwload cannot tell whether " + KeyText(k) + " holds for its tty"};
    };
    if (!IsMatch(k)) {
        // What a line sets does not decide whether it applies, but a program run or a file
        // imported does: the line stops where one fails. Any other key udev does not take.
        return judged(
            IsOneOf(base, {"TAG", "GROUP", "OWNER", "MODE", "RUN", "SYMLINK", "NAME", "OPTIONS",
                           "LABEL", "GOTO", "SECLABEL", "SYSCTL", "ENV", "ATTR"})
                ? Truth::True
                : Truth::Unknown);
    }
    if (k.key == "ACTION") {
        return judged(Compare(k, "add"));
    }
    if (k.key == "SUBSYSTEM") {
        return judged(Compare(k, "tty"));
    }
    if (k.key == "KERNEL") {
        return judged(tty.kernel ? Compare(k, *tty.kernel) : Truth::Unknown);
    }
    if (k.key == "DRIVER") {
        return judged(Absent(k)); // a tty has no driver of its own
    }
    if (k.key == "ATTR{idVendor}" || k.key == "ATTR{idProduct}") {
        const std::string name = k.key.substr(5, k.key.size() - 6);
        return judged(Absent(k), " (a tty has no " + name + ": ATTRS{" + name +
                                     "} looks for it on the devices above)");
    }
    return judged(Truth::Unknown); // ENV, TAG, TEST, PROGRAM, RESULT, another ATTR, ...
}

// The line's own conditions.
Judged JudgeLine(const std::vector<RuleKey>& keys, const UsbTty& tty) {
    Judged all;
    std::vector<const RuleKey*> walk;
    bool walkJudged = false;
    for (const RuleKey& k : keys) {
        if (IsParentKey(k)) {
            walk.push_back(&k);
        }
    }
    for (const RuleKey& k : keys) {
        if (!IsParentKey(k)) {
            AndInto(all, JudgeKey(k, tty));
        } else if (!walkJudged) {
            AndInto(all, JudgeWalk(walk, tty));
            walkJudged = true;
        }
    }
    return all;
}

std::optional<std::string> AssignedValue(const RuleLine& line, const char* key) {
    for (const RuleKey& k : line.keys) {
        if (k.key == key && k.op == "=") {
            return k.value;
        }
    }
    return std::nullopt;
}

// Each line of a file judged for the tty, with the GOTOs before it that may jump over it:
// udev jumps forward only, to the first LABEL of the name after the GOTO, and ignores a GOTO
// with no such label.
std::vector<Judged> JudgeFile(const std::vector<RuleLine>& lines, const UsbTty& tty) {
    std::vector<Judged> own;
    own.reserve(lines.size());
    for (const RuleLine& line : lines) {
        own.push_back(JudgeLine(line.keys, tty));
    }
    struct Jump {
        std::size_t from;
        std::size_t to;
        std::string label;
    };
    std::vector<Jump> jumps;
    for (std::size_t from = 0; from < lines.size(); ++from) {
        const std::optional<std::string> label = AssignedValue(lines[from], "GOTO");
        for (std::size_t to = from + 1; label && to < lines.size(); ++to) {
            if (AssignedValue(lines[to], "LABEL") == label) {
                jumps.push_back({from, to, *label});
                break;
            }
        }
    }
    std::vector<Judged> reached(lines.size());
    std::vector<Judged> judged(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Reached unless a line before it that was reached jumped over it.
        for (const Jump& jump : jumps) {
            if (jump.from < i && i < jump.to) {
                const Truth taken = std::min(reached[jump.from].truth, own[jump.from].truth);
                const std::string goTo = "line " + std::to_string(lines[jump.from].number) +
                                         "'s GOTO=\"" + jump.label + "\"";
                AndInto(reached[i], Not(taken) == Truth::False
                                        ? Judged{Truth::False, goTo + " jumps over it"}
                                        : Judged{Not(taken), "fwload cannot tell whether " + goTo +
                                                                 " jumps over it"});
            }
        }
        judged[i] = own[i];
        AndInto(judged[i], reached[i]);
    }
    return judged;
}

} // namespace

std::optional<UsbIds> UsbIdsOf(const UdevProperties& record) {
    const auto vendor = HexId(record, "ID_VENDOR_ID");
    const auto product = HexId(record, "ID_MODEL_ID");
    if (!vendor || !product) {
        return std::nullopt;
    }
    return UsbIds{*vendor, *product, HexId(record, "ID_REVISION")};
}

std::vector<fs::path> UdevRuleFolders(const fs::path& root) {
    // /lib last: on a system whose /lib is /usr/lib it adds nothing.
    return {root / "etc/udev/rules.d", root / "run/udev/rules.d", root / "usr/lib/udev/rules.d",
            root / "lib/udev/rules.d"};
}

std::vector<UdevRuleFile> ReadUdevRuleFiles(const fs::path& root) {
    std::map<std::string, fs::path> byName; // the first folder's file of each name
    for (const fs::path& folder : UdevRuleFolders(root)) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.ends_with(".rules")) {
                byName.emplace(name, entry.path());
            }
        }
    }
    std::vector<UdevRuleFile> files;
    for (const auto& [name, path] : byName) {
        if (IsMasked(path)) {
            continue;
        }
        RegularFileText read = ReadRegularFile(path);
        files.push_back({path, read.bytes.value_or(""), read.otherKind, read.error});
    }
    return files;
}

bool RuleLine::Assigns(const std::string& key, const std::string& value) const {
    return std::any_of(keys.begin(), keys.end(), [&](const RuleKey& k) {
        return k.key == key && (k.op == "=" || k.op == "+=" || k.op == ":=") && k.value == value;
    });
}

bool RuleLine::GrantsSeatAccess() const {
    return Assigns("TAG", "uaccess");
}

std::vector<RuleKey> ParseRuleLine(const std::string& line) {
    std::vector<RuleKey> keys;
    std::size_t i = 0;
    const auto skip = [&](const char* what) {
        while (i < line.size() && std::strchr(what, line[i]) != nullptr) {
            ++i;
        }
    };
    skip(" \t");
    if (i == line.size() || line[i] == '#') {
        return keys;
    }
    while (true) {
        skip(" \t,\r");
        if (i == line.size()) {
            return keys;
        }
        RuleKey k;
        while (i < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[i])) != 0 || line[i] == '_')) {
            k.key += line[i++];
        }
        if (i < line.size() && line[i] == '{') {
            const std::size_t close = line.find('}', i);
            if (close == std::string::npos) {
                return {};
            }
            k.key += line.substr(i, close + 1 - i);
            i = close + 1;
        }
        skip(" \t");
        for (const char* op : {"==", "!=", "+=", "-=", ":=", "="}) {
            if (line.compare(i, std::strlen(op), op) == 0) {
                k.op = op;
                i += k.op.size();
                break;
            }
        }
        skip(" \t");
        if (k.key.empty() || k.op.empty() || i == line.size() || line[i] != '"') {
            return {}; // udev skips a line it cannot read
        }
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
            }
            k.value += line[i];
        }
        if (i == line.size()) {
            return {};
        }
        ++i;
        keys.push_back(std::move(k));
    }
}

std::vector<RuleLine> RuleLinesNaming(const std::vector<UdevRuleFile>& files, const UsbIds& ids) {
    std::vector<RuleLine> lines;
    for (const UdevRuleFile& file : files) {
        for (RuleLine& line : RuleLinesOf(file)) {
            if (NamesIds(line.keys, ids)) {
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

std::vector<TtyRuleLine> RuleLinesForTty(const std::vector<UdevRuleFile>& files,
                                         const UsbTty& tty) {
    std::vector<TtyRuleLine> found;
    for (const UdevRuleFile& file : files) {
        std::vector<RuleLine> lines = RuleLinesOf(file);
        std::vector<Judged> judged = JudgeFile(lines, tty);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!NamesIds(lines[i].keys, tty.ids)) {
                continue;
            }
            const TtyReach reach = judged[i].truth == Truth::True    ? TtyReach::Applies
                                   : judged[i].truth == Truth::False ? TtyReach::Never
                                                                     : TtyReach::CannotTell;
            found.push_back({std::move(lines[i]), reach, std::move(judged[i].why)});
        }
    }
    return found;
}

bool ReadBeforeSeatRules(const fs::path& file) {
    return file.filename().string() < SEAT_RULES;
}

} // namespace fwlinux
