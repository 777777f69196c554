#include "trust/policy.h"

#include <cerrno>
#include <cstring>

#include "trust/config_paths.h"
#include "trust/small_file.h"

namespace fwtrust {
namespace {

constexpr std::size_t POLICY_MAX_BYTES = 64 * 1024;

std::string_view Trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

void ReadPolicyFile(const std::string& path, Policy& policy) {
    errno = 0;
    const std::optional<SmallFile> file = ReadSmallFile(path, POLICY_MAX_BYTES);
    if (!file) {
        if (errno != ENOENT && errno != ENOTDIR) {
            // A policy that is there but cannot be read must not open the bench.
            policy.requireSigned = true;
            policy.warnings.push_back("policy " + path + " cannot be read (" +
                                      ReadErrorText(errno) + "); signed sets are required");
        }
        return;
    }
    if (file->tooLarge) {
        policy.requireSigned = true;
        policy.warnings.push_back("policy " + path +
                                  " is larger than 64 KiB; signed sets are required");
        return;
    }
    std::string_view rest = file->bytes;
    int lineNumber = 0;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = Trimmed(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        ++lineNumber;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::string where = path + ":" + std::to_string(lineNumber);
        const std::size_t equals = line.find('=');
        const std::string_view key = Trimmed(line.substr(0, equals));
        const std::string_view value = equals == std::string_view::npos
                                           ? std::string_view{}
                                           : Trimmed(line.substr(equals + 1));
        if (key != "require-signed") {
            // A mistyped name must not leave the bench open either.
            policy.requireSigned = true;
            policy.warnings.push_back(where + ": unknown setting \"" + std::string(key) +
                                      "\"; signed sets are required");
            continue;
        }
        if (value == "yes") {
            policy.requireSigned = true;
        } else if (value != "no") {
            policy.requireSigned = true;
            policy.warnings.push_back(where + ": require-signed is \"" + std::string(value) +
                                      "\", neither yes nor no; signed sets are required");
        }
    }
}

} // namespace

std::vector<std::string> PolicyFiles() {
    std::vector<std::string> files{std::string(SYSTEM_CONFIG_FOLDER) + "/policy.conf"};
    if (const std::string user = UserConfigFolder(); !user.empty()) {
        files.push_back(user + "/policy.conf");
    }
    return files;
}

Policy ReadPolicy(const std::vector<std::string>& files) {
    Policy policy;
    for (const std::string& file : files) {
        ReadPolicyFile(file, policy);
    }
    return policy;
}

} // namespace fwtrust
