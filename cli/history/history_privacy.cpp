#include "cli/history/history_privacy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fwcli {
namespace {

namespace fs = std::filesystem;

constexpr mode_t OTHERS = 077;

std::string Octal(mode_t mode) {
    char text[16];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string Failed(const std::string& name, const char* what) {
    return name + ": " + what + ": " + std::strerror(errno);
}

// Tightens one existing file or folder, named in what it says by `name`; what stays open
// to others, if anything.
std::optional<std::string> Tighten(const fs::path& path, const std::string& name) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt; // not there (yet): nothing to hide
    }
    if ((status.st_mode & OTHERS) == 0) {
        return std::nullopt;
    }
    // Another user's file is not ours to change, even for root.
    if (status.st_uid != ::geteuid()) {
        return name + " belongs to another user, mode " + Octal(status.st_mode);
    }
    if (::chmod(path.c_str(), status.st_mode & 07777 & ~OTHERS) != 0) {
        return Failed(name, "chmod");
    }
    return std::nullopt;
}

// A new database file, the user's alone; an existing one is left to Tighten.
std::optional<std::string> CreateDatabase(const fs::path& database) {
    const int fd = ::open(database.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // There already, or not to be made: SQLite tells the latter when it opens it.
        return std::nullopt;
    }
    // The umask only ever takes bits away; 0600 exactly, whatever it took.
    std::optional<std::string> problem;
    if (::fchmod(fd, 0600) != 0) {
        problem = Failed(database.filename().string(), "chmod");
    }
    ::close(fd);
    return problem;
}

} // namespace

std::optional<std::string> MakePrivateFolders(const fs::path& folder) {
    fs::path prefix;
    for (const fs::path& part : folder) {
        prefix /= part;
        if (part.empty() || ::mkdir(prefix.c_str(), 0700) != 0) {
            if (!part.empty() && errno != EEXIST) {
                return prefix.string() + ": " + std::strerror(errno);
            }
            continue;
        }
        // Made by us: 0700 exactly, whatever the umask took away.
        if (::chmod(prefix.c_str(), 0700) != 0) {
            return Failed(prefix.string(), "chmod");
        }
    }
    return std::nullopt;
}

std::optional<std::string> MakeHistoryPrivate(const fs::path& database, bool create) {
    std::optional<std::string> problem = Tighten(database.parent_path(), "its folder");
    if (create) {
        if (auto created = CreateDatabase(database); created && !problem) {
            problem = created;
        }
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const fs::path file = database.string() + suffix;
        if (auto open = Tighten(file, file.filename().string()); open && !problem) {
            problem = open;
        }
    }
    return problem;
}

} // namespace fwcli
