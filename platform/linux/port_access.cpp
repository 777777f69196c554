/*
 * Works out which permission class, if any, lets a user both read and write a device node.
 * ReadPortNode and ReadUserIdentity take snapshots of the system, and WayIn judges the two without
 * asking the system again, so its answer is as old as they are. The kernel's own verdict travels
 * separately in accessError, since WayIn answers None for a named group's entry even when that
 * entry grants access.
 */
#include "platform/linux/port_access.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace fwlinux {
namespace {

constexpr unsigned READ_WRITE = ACL_READ | ACL_WRITE;

// Both bits must be there: 6 (read 4, write 2) passes, 4 alone does not.
bool Grants(unsigned perm) {
    return (perm & READ_WRITE) == READ_WRITE;
}

bool In(const std::vector<gid_t>& groups, gid_t group) {
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

// Starts at the last byte, the most significant: 06 00 gives 0, then 0 << 8 | 6 = 6. The result
// does not depend on the machine's byte order.
std::uint32_t LittleEndian(const unsigned char* bytes, int size) {
    std::uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i) {
        value = value << 8 | bytes[i];
    }
    return value;
}

// The access list as the kernel stores it in the system.posix_acl_access attribute.
std::vector<AclEntry> ReadAcl(const std::string& path) {
    std::vector<AclEntry> acl;
    unsigned char buffer[4096];
    const ssize_t size = ::getxattr(path.c_str(), "system.posix_acl_access", buffer, sizeof buffer);
    constexpr auto HEADER = sizeof(posix_acl_xattr_header);
    constexpr auto ENTRY = sizeof(posix_acl_xattr_entry);
    // A failed call gives -1, hence the signed comparison: as an unsigned number -1 would pass for
    // a huge size. The size is tested first, so the version is not read from a buffer that was
    // never filled. An empty result means that the mode bits alone decide.
    if (size < static_cast<ssize_t>(HEADER) || LittleEndian(buffer, 4) != POSIX_ACL_XATTR_VERSION) {
        return acl;
    }
    // An entry cut off at the end is left out, so no read goes past the bytes received.
    for (auto at = HEADER; at + ENTRY <= static_cast<std::size_t>(size); at += ENTRY) {
        acl.push_back({LittleEndian(buffer + at, 2), LittleEndian(buffer + at + 2, 2),
                       LittleEndian(buffer + at + 4, 4)});
    }
    return acl;
}

} // namespace

AccessWay WayIn(const PortNode& node, const UserIdentity& user) {
    if (user.uid == 0) {
        return AccessWay::Root;
    }
    // The owner's bits decide for the owner, whatever else the list says.
    if (user.uid == node.owner) {
        // With mode 0060 the owner's digit is 0, so the owner gets None here even as a member of
        // the group.
        return Grants((node.mode >> 6) & 7) ? AccessWay::Owner : AccessWay::None;
    }
    // Without a mask entry nothing is held back. The mask has a pass of its own because it limits
    // the named user's entry, which may stand before it in the list.
    unsigned mask = 7;
    std::optional<unsigned> groupBits;
    for (const AclEntry& entry : node.acl) {
        if (entry.tag == ACL_MASK) {
            mask = entry.perm;
        } else if (entry.tag == ACL_GROUP_OBJ) {
            // When a list has a mask, the group digit of the mode shows that mask and not the
            // group's own rights. Mode 0660 may thus go with a group entry of 0, and this value
            // has to win over the mode.
            groupBits = entry.perm;
        }
    }
    for (const AclEntry& entry : node.acl) {
        if (entry.tag == ACL_USER && entry.id == user.uid) {
            return Grants(entry.perm & mask) ? AccessWay::SeatAcl : AccessWay::None;
        }
    }
    // A matching group that does not grant both keeps the others' bits out.
    bool groupMatched = false;
    if (In(user.groups, node.group)) {
        if (Grants(groupBits.value_or((node.mode >> 3) & 7) & mask)) {
            return AccessWay::Group;
        }
        groupMatched = true;
    }
    for (const AclEntry& entry : node.acl) {
        if (entry.tag == ACL_GROUP && In(user.groups, entry.id)) {
            if (Grants(entry.perm & mask)) {
                return AccessWay::None; // a named group's entry: the kernel's verdict tells
            }
            groupMatched = true;
        }
    }
    // With mode 0606 a member of the group ends at None, while a user outside it gets Everyone.
    return !groupMatched && Grants(node.mode & 7) ? AccessWay::Everyone : AccessWay::None;
}

PortNode ReadPortNode(const std::string& path) {
    PortNode node;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        node.statError = errno;
        return node;
    }
    node.owner = info.st_uid;
    node.group = info.st_gid;
    node.mode = info.st_mode;
    // The result lies in storage that the next group lookup may overwrite, so the name is copied
    // at once.
    const group* owner = ::getgrgid(info.st_gid);
    node.groupName = owner != nullptr ? owner->gr_name : std::to_string(info.st_gid);
    node.acl = ReadAcl(path);
    // AT_EACCESS makes the check use the effective ids, the ones an open() would be judged by; by
    // default the real ids count.
    node.accessError =
        ::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0 ? 0 : errno;
    return node;
}

UserIdentity ReadUserIdentity() {
    UserIdentity user;
    user.uid = ::geteuid();
    // getgroups() need not include the effective group, so it is added by hand. A duplicate does
    // no harm to a membership search.
    user.groups.push_back(::getegid());
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        std::vector<gid_t> more(static_cast<std::size_t>(count));
        const int got = ::getgroups(count, more.data());
        more.resize(static_cast<std::size_t>(std::max(got, 0)));
        user.groups.insert(user.groups.end(), more.begin(), more.end());
    }
    if (const passwd* entry = ::getpwuid(user.uid)) {
        user.name = entry->pw_name;
        int size = 64;
        std::vector<gid_t> member(static_cast<std::size_t>(size));
        // When the 64 places are too few, the call returns a negative number and puts the needed
        // count in size, which the second call then has room for.
        if (::getgrouplist(entry->pw_name, entry->pw_gid, member.data(), &size) < 0) {
            member.resize(static_cast<std::size_t>(size));
            ::getgrouplist(entry->pw_name, entry->pw_gid, member.data(), &size);
        }
        member.resize(static_cast<std::size_t>(std::max(size, 0)));
        user.memberOf = member;
    } else {
        // A user id without a passwd entry is named by its number, and memberOf stays empty.
        user.name = std::to_string(user.uid);
    }
    return user;
}

} // namespace fwlinux
