// Whether this user may open a port for reading and writing, and by which way: as root, as
// its owner, through the access list udev's uaccess tag has logind write for the user at the
// seat, as a member of its group, or as anyone.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fwlinux {

// An entry of a POSIX access list: tag and permission bits as <linux/posix_acl.h> has them.
struct AclEntry {
    unsigned tag = 0;
    unsigned perm = 0;
    unsigned id = 0;
};

struct PortNode {
    int statError = 0; // errno of stat(); the fields below hold only when 0
    uid_t owner = 0;
    gid_t group = 0;
    mode_t mode = 0;
    std::string groupName; // of `group`: its number when the group database has no name
    std::vector<AclEntry> acl;
    // What the kernel says to opening it for reading and writing as this process
    // (faccessat with the effective ids): 0, or the errno.
    int accessError = 0;
};

struct UserIdentity {
    uid_t uid = 0; // effective
    std::string name;
    std::vector<gid_t> groups; // of this process: its effective group and supplementary ones
    // The user's groups in the group database: a group joined since the session began is here
    // and not yet in `groups`.
    std::vector<gid_t> memberOf;
};

enum class AccessWay { None, Root, Owner, SeatAcl, Group, Everyone };

// The way the permission bits and access list let this user read and write the node, as the
// kernel decides it (the owner's bits first, then the user's list entry, the groups, others).
AccessWay WayIn(const PortNode& node, const UserIdentity& user);

// The node at `path` and this process's user, as the system has them now.
PortNode ReadPortNode(const std::string& path);
UserIdentity ReadUserIdentity();

} // namespace fwlinux
