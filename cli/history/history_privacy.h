// The history names files and device serials: it is its user's alone, as other per-user
// state is. Its folders are made 0700 and its database 0600, whatever the umask, and an
// older history readable by others is tightened when this user owns it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fwcli {

// Makes each missing folder of `folder`, 0700. The error when one cannot be made.
std::optional<std::string> MakePrivateFolders(const std::filesystem::path& folder);

// Takes group's and others' access away from the database's folder and its files (the
// database, -wal, -shm, -journal) where this user owns them; with `create`, first makes
// a missing database file 0600. What stays open to others, and why; nullopt when all is
// private.
std::optional<std::string> MakeHistoryPrivate(const std::filesystem::path& database, bool create);

} // namespace fwcli
