#include "platform/linux/udev_rules.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fnmatch.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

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

std::string ReadAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
        if (!IsMasked(path)) {
            files.push_back({path, ReadAll(path)});
        }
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
            if (NamesIds(keys, ids)) {
                lines.push_back({file.path, first, std::move(keys)});
            }
        }
    }
    return lines;
}

bool ReadBeforeSeatRules(const fs::path& file) {
    return file.filename().string() < SEAT_RULES;
}

} // namespace fwlinux
