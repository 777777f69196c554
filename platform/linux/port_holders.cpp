#include "platform/linux/port_holders.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace fwlinux {
namespace {

struct CloseFolder {
    void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, CloseFolder>;

std::optional<std::string> CommandName(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (!std::getline(comm, name) || name.empty()) {
        return std::nullopt;
    }
    for (char& c : name) {
        if (c < 0x20 || c > 0x7e) {
            c = '?';
        }
    }
    return name;
}

void Add(std::vector<PortHolder>& holders, pid_t pid) {
    if (pid <= 0 || pid == ::getpid() ||
        std::ranges::any_of(holders, [pid](const PortHolder& h) { return h.pid == pid; })) {
        return;
    }
    holders.push_back({pid, CommandName(pid)});
}

// The processes with a lock (flock or fcntl) on the port's device node. A line of
// /proc/locks: "2: FLOCK  ADVISORY  WRITE 4242 00:1a:3 0 EOF", the node as the major and
// minor number of its file system (hexadecimal) and its inode. Whether any lock is on it,
// also one of this process's.
bool AddLockHolders(const struct stat& port, std::vector<PortHolder>& holders) {
    bool locked = false;
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, node;
        long pid = 0;
        if (line.find("->") != std::string::npos || // a waiter, not a holder
            !(fields >> number >> kind >> mode >> access >> pid >> node)) {
            continue;
        }
        unsigned major = 0;
        unsigned minor = 0;
        unsigned long inode = 0;
        if (std::sscanf(node.c_str(), "%x:%x:%lu", &major, &minor, &inode) == 3 &&
            ::makedev(major, minor) == port.st_dev && inode == port.st_ino) {
            locked = true;
            Add(holders, static_cast<pid_t>(pid));
        }
    }
    return locked;
}

bool AllDigits(const char* text) {
    return *text != '\0' &&
           std::all_of(text, text + std::strlen(text), [](char c) { return c >= '0' && c <= '9'; });
}

// The number of the pseudo-terminal whose master a descriptor holds ("tty-index" in its
// /proc/PID/fdinfo); nullopt for any other file.
std::optional<long> PtyIndexOfMaster(const std::string& fdFolder, const char* fd,
                                     std::string_view target) {
    if (!target.ends_with("/ptmx")) {
        return std::nullopt;
    }
    std::ifstream info(fdFolder + "info/" + fd); // /proc/PID/fdinfo/FD
    std::string line;
    while (std::getline(info, line)) {
        if (line.starts_with("tty-index:")) {
            return std::atol(line.c_str() + 10);
        }
    }
    return std::nullopt;
}

// The number of a pseudo-terminal's slave, /dev/pts/N; nullopt for any other device.
std::optional<long> PtyIndexOfSlave(const std::string& device) {
    constexpr std::string_view PTS = "/dev/pts/";
    if (!device.starts_with(PTS) || !AllDigits(device.c_str() + PTS.size())) {
        return std::nullopt;
    }
    return std::atol(device.c_str() + PTS.size());
}

// The processes with the port's device among their open files; those of other users stay
// hidden unless this process may inspect them. The links are read, not followed: a
// descriptor on a file system that hangs cannot hold the caller up. On a pseudo-terminal the
// process that also holds its master is its far end (a terminal, the simulated device), not
// one that competes for the port.
void AddOpeners(const std::string& device, std::vector<PortHolder>& holders) {
    const Folder proc(::opendir("/proc"));
    if (!proc) {
        return;
    }
    const std::optional<long> ptyIndex = PtyIndexOfSlave(device);
    while (const dirent* process = ::readdir(proc.get())) {
        if (!AllDigits(process->d_name)) {
            continue;
        }
        const std::string fdFolder = std::string("/proc/") + process->d_name + "/fd";
        const Folder fds(::opendir(fdFolder.c_str()));
        if (!fds) {
            continue;
        }
        bool opened = false;
        bool farEnd = false;
        while (const dirent* fd = ::readdir(fds.get())) {
            char target[PATH_MAX];
            const ssize_t length =
                AllDigits(fd->d_name)
                    ? ::readlink((fdFolder + "/" + fd->d_name).c_str(), target, sizeof target)
                    : -1;
            if (length <= 0) {
                continue;
            }
            const std::string_view link(target, static_cast<std::size_t>(length));
            opened = opened || link == device;
            farEnd =
                farEnd || (ptyIndex && PtyIndexOfMaster(fdFolder, fd->d_name, link) == ptyIndex);
        }
        if (opened && !farEnd) {
            Add(holders, static_cast<pid_t>(std::atol(process->d_name)));
        }
    }
}

} // namespace

std::vector<PortHolder> PortHolders(const std::string& devicePath) {
    std::vector<PortHolder> holders;
    struct stat port {};
    char device[PATH_MAX];
    if (::stat(devicePath.c_str(), &port) != 0 || !S_ISCHR(port.st_mode) ||
        ::realpath(devicePath.c_str(), device) == nullptr) {
        return holders;
    }
    // The lock names the one that keeps the port; other openers may only watch it (the
    // far end of a pseudo-terminal keeps its slave open too).
    if (!AddLockHolders(port, holders)) {
        AddOpeners(device, holders);
    }
    return holders;
}

std::string DescribeHolders(const std::vector<PortHolder>& holders) {
    std::string text;
    for (const PortHolder& holder : holders) {
        if (!text.empty()) {
            text += ", ";
        }
        const std::string pid = "pid " + std::to_string(holder.pid);
        text += holder.name ? *holder.name + " (" + pid + ")" : pid;
    }
    return text;
}

} // namespace fwlinux
