/*
 * Gathers the minisign public keys a run may trust. LoadKeyRing goes through the folders, then the
 * extra files; both routes end in AddKeyFile, which appends either a key or a warning to the
 * shared ring. A refused file doesn't stop the others. Keys stand in load order, which is also the
 * order Find searches.
 */
#include "trust/key_ring.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "trust/config_paths.h"
#include "trust/path_parts.h"
#include "trust/small_file.h"

namespace fwtrust {
namespace {

constexpr std::size_t KEY_FILE_MAX_BYTES = 4096;

bool OthersCanWrite(const struct stat& status) {
    return (status.st_mode & S_IWOTH) != 0;
}

// A folder others can write lets them put a key there, or replace one, unless it is
// sticky (as /tmp is) and the file is the user's or root's own.
bool FolderLetsOthersIn(const struct stat& folder, const struct stat& file) {
    if (!OthersCanWrite(folder)) {
        return false;
    }
    // In a sticky folder, users can't replace files they don't own. With mode 1777, a file of root
    // or of the running user passes, while another user's file is refused.
    const bool sticky = (folder.st_mode & S_ISVTX) != 0;
    return !sticky || (file.st_uid != 0 && file.st_uid != ::geteuid());
}

void AddKeyFile(const std::string& path, const struct stat* folder, KeyRing& ring) {
    const std::optional<SmallFile> file = ReadSmallFile(path, KEY_FILE_MAX_BYTES);
    if (!file) {
        ring.warnings.push_back("key file " + path + " cannot be read: " + ReadErrorText(errno));
        return;
    }
    struct stat ownFolder {};
    // A file named for one run comes without its folder's status, so it is looked up here.
    // ownFolder sits at function scope because `folder` may point at it until the check below.
    if (folder == nullptr && ::stat(FolderOf(path).c_str(), &ownFolder) == 0) {
        folder = &ownFolder;
    }
    if (OthersCanWrite(file->status)) {
        ring.warnings.push_back("key file " + path + " is writable by others and is not trusted");
        return;
    }
    if (folder != nullptr && FolderLetsOthersIn(*folder, file->status)) {
        ring.warnings.push_back("key file " + path +
                                " is in a folder others can write and is not trusted");
        return;
    }
    std::string why;
    // An oversized file is not parsed, so `why` stays empty and the warning supplies its own
    // reason.
    std::optional<PublicKey> key = file->tooLarge ? std::nullopt : ParsePublicKey(file->bytes, why);
    if (!key) {
        ring.warnings.push_back("key file " + path + " is not a minisign public key: " +
                                (file->tooLarge ? std::string("it is too large") : why));
        return;
    }
    key->file = path;
    ring.keys.push_back(std::move(*key));
}

void AddKeyFolder(const std::string& folder, KeyRing& ring) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
        // A missing folder is normal and passes without a warning.
        if (errno != ENOENT && errno != ENOTDIR) {
            ring.warnings.push_back("key folder " + folder +
                                    " cannot be read: " + std::strerror(errno));
        }
        return;
    }
    // A sticky folder gets past this test because AddKeyFile judges each of its files by owner.
    if (OthersCanWrite(status) && (status.st_mode & S_ISVTX) == 0) {
        ring.warnings.push_back("key folder " + folder +
                                " is writable by others; its keys are not trusted");
        return;
    }
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) {
        ring.warnings.push_back("key folder " + folder +
                                " cannot be read: " + std::strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        // The shortest name taken is like "a.pub"; hidden files are left out.
        if (name.size() > 4 && name.ends_with(".pub") && name.front() != '.') {
            names.push_back(name);
        }
    }
    ::closedir(listing);
    // readdir promises no order. Sorting makes the load order repeatable, and with it which of two
    // keys sharing an id is found.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        AddKeyFile(folder + "/" + name, &status, ring);
    }
}

} // namespace

// The first match wins. The pointer leads into `keys`, so it holds only while that vector is
// unchanged.
const PublicKey* KeyRing::Find(const KeyId& id) const {
    const auto found = std::find_if(keys.begin(), keys.end(),
                                    [&id](const PublicKey& key) { return key.id == id; });
    return found == keys.end() ? nullptr : &*found;
}

std::vector<std::string> TrustedKeyFolders() {
    std::vector<std::string> folders{std::string(SYSTEM_CONFIG_FOLDER) + "/keys.d"};
    // An empty user folder must be skipped, or "/keys.d" at the root would be added.
    if (const std::string user = UserConfigFolder(); !user.empty()) {
        folders.push_back(user + "/keys.d");
    }
    return folders;
}

KeyRing LoadKeyRing(const std::vector<std::string>& folders,
                    const std::vector<std::string>& extraFiles) {
    KeyRing ring;
    for (const std::string& folder : folders) {
        AddKeyFolder(folder, ring);
    }
    for (const std::string& file : extraFiles) {
        AddKeyFile(file, nullptr, ring);
    }
    return ring;
}

} // namespace fwtrust
