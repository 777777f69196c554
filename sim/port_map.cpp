#include "port_map.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace fwsim {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Serialises the edits of all devices that share one map.
class MapLock {
public:
    explicit MapLock(const fs::path& mapPath) {
        const fs::path lockPath = mapPath.string() + ".lock";
        fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            throwErrno("open " + lockPath.string());
        }
        while (flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int error = errno;
                ::close(fd_);
                throw std::system_error(error, std::generic_category(), "flock");
            }
        }
    }
    ~MapLock() { ::close(fd_); }
    MapLock(const MapLock&) = delete;
    MapLock& operator=(const MapLock&) = delete;

private:
    int fd_ = -1;
};

Lines readLines(const fs::path& path) {
    Lines lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) {
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

// Readers never see a half-written map: the new text is written beside it and
// renamed over it; with no line left the file goes.
void writeLines(const fs::path& path, const Lines& lines) {
    if (lines.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
        return;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        throwErrno("mkstemp " + temporary);
    }
    std::string text;
    for (const auto& line : lines) {
        text += line + '\n';
    }
    const bool written =
        fchmod(fd, 0644) == 0 && ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    const int error = errno;
    ::close(fd);
    if (!written || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int cause = written ? errno : error;
        ::unlink(temporary.c_str());
        throw std::system_error(cause, std::generic_category(), "write " + path.string());
    }
}

void editMap(const fs::path& path, const std::function<void(Lines&)>& edit) {
    MapLock lock(path);
    Lines lines = readLines(path);
    edit(lines);
    writeLines(path, lines);
}

bool hasName(const std::string& line, const std::string& name) {
    return line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=';
}

} // namespace

PortMapEntry::PortMapEntry(fs::path mapPath, std::string name, std::string data)
    : mapPath_(std::move(mapPath)), name_(std::move(name)), data_(std::move(data)) {
    const std::string entry = name_ + "=" + data_;
    editMap(mapPath_, [&](Lines& lines) {
        // A value name is unique in the key; a stale line of the same name is replaced.
        for (auto& line : lines) {
            if (hasName(line, name_)) {
                line = entry;
                return;
            }
        }
        lines.push_back(entry);
    });
    listed_ = true;
}

PortMapEntry::~PortMapEntry() {
    remove();
}

void PortMapEntry::remove() noexcept {
    if (!listed_) {
        return;
    }
    listed_ = false;
    const std::string entry = name_ + "=" + data_;
    try {
        // Only our own line: another device may have taken the name since.
        editMap(mapPath_, [&](Lines& lines) { std::erase(lines, entry); });
    } catch (const std::exception&) {
        // Leaving is best effort; a stale line points to a port nobody can open.
    }
}

} // namespace fwsim
