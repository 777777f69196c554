// The history of scripted runs in a SQLite file: one record per run, with the files sent
// and their checksums. Several processes may write at once; a history that cannot be
// written never stops or changes an update. Each record also waits in the file's outbox
// until the site has it (site_outbox.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/args/command_line.h"

struct sqlite3;

namespace fwcli {

// The layout's version (PRAGMA user_version); a later fwload migrates from the number it
// finds, and this one records nothing in a layout newer than its own.
inline constexpr int HISTORY_SCHEMA_VERSION = 4;

// The signed set that vouched for a file: the set given, or with signed sets required the
// one that approved it.
struct HistorySet {
    std::string name;
    std::string version;
    std::string keyId; // of the trusted key that signed it
};

struct HistoryFile {
    Kind kind = FIRMWARE;
    std::string path;                  // bytes, not necessarily UTF-8
    std::optional<std::uint64_t> size; // nullopt: the file could not be read
    std::optional<std::string> sha256; // lower-case hex
    std::uint64_t bytesSent = 0;       // contents that reached the device
    std::optional<HistorySet> set;     // none: no set vouched for it
};

struct HistoryRecord {
    std::int64_t id = 0;
    std::string started; // ISO 8601, UTC, milliseconds
    std::string ended;
    std::string port; // empty: no device answered
    std::string model;
    std::optional<std::string> usbVendor; // on a real USB port only
    std::optional<std::string> usbProduct;
    std::optional<std::string> usbSerial;
    std::vector<HistoryFile> files;
    std::string outcome;
    int status = 0;
    std::string reason;
    // The run's name wherever its record goes; empty only in a history older than the site.
    // A record appended without one is given one.
    std::string uuid;
    std::string bench;        // where it was made; empty: not recorded
    std::string operatorName; // the login of the user who made it; empty: not recorded
};

// $XDG_STATE_HOME/fwload/history.db, ~/.local/state when the variable is unset or not
// an absolute path.
std::filesystem::path DefaultHistoryPath();

// "2026-12-16T09:30:00.123Z"
std::string UtcNow();

class HistoryStore {
public:
    explicit HistoryStore(std::filesystem::path path);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Adds the record with its files, all or nothing, and puts it in the outbox for the
    // site in the same transaction. On failure says so on standard error, the first time
    // only, and returns false.
    bool Append(const HistoryRecord& record);

    // The newest records first, at most `limit` (0: all). nullopt and `error` set when
    // the history cannot be read; no file yet is an empty history. Nothing is written or
    // migrated, and no file is left behind: a history that is read only reads as well.
    std::optional<std::vector<HistoryRecord>> Read(int limit, std::string& error);
    // Only the runs of the device of this USB serial number (none: all); `limit` counts
    // those. Chosen as they are read: no other run is held.
    std::optional<std::vector<HistoryRecord>>
    Read(int limit, const std::optional<std::string>& usbSerial, std::string& error);

    const std::filesystem::path& Path() const { return path_; }

private:
    std::optional<std::string> OpenForWriting();
    std::optional<std::string> Insert(const HistoryRecord& record);
    void WarnIfNotPrivate(const std::optional<std::string>& why, const char* outcome);

    std::filesystem::path path_;
    sqlite3* db_ = nullptr;
    bool warned_ = false;
    bool privacyWarned_ = false;
};

} // namespace fwcli
