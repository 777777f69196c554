// What the history's store and its outbox share of SQLite: statements that finalise
// themselves and bind text as valid UTF-8, fixed statements run whole, the busy time-out,
// the switch to WAL and the layout's number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace fwcli {

// Long enough for another process's insert of one record, short enough that a database
// held locked by something else delays the end of a run only a little.
inline constexpr int HISTORY_BUSY_TIMEOUT_MS = 3000;

// A prepared statement that is finalised however the function leaves.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return statement_ != nullptr; }
    sqlite3_stmt* get() const { return statement_; }
    // SQLite takes text as UTF-8 and other programs read it so: bytes that are not
    // become U+FFFD.
    void Bind(int at, const std::string& text);
    void Bind(int at, const std::optional<std::string>& text);
    // An empty text as NULL: not known.
    void BindUnlessEmpty(int at, const std::string& text);
    // Nothing when the bytes are valid UTF-8.
    void BindBytesUnlessUtf8(int at, const std::string& bytes);
    void Bind(int at, std::int64_t number);
    void BindNull(int at);

    std::string Text(int column) const;
    std::optional<std::string> MaybeText(int column) const;
    // A path: its exact bytes from `bytesColumn`, else the text of `textColumn`.
    std::string Path(int textColumn, int bytesColumn) const;

private:
    sqlite3_stmt* statement_ = nullptr;
};

std::string ErrorOf(sqlite3* db);

// Runs a fixed statement (no values from outside); the error, if any.
std::optional<std::string> Exec(sqlite3* db, const char* sql);

// Turns the database to WAL, so that writers of other processes wait for each other
// instead of failing, and readers never block them; the error, if any.
std::optional<std::string> SwitchToWal(sqlite3* db);

// PRAGMA user_version; nullopt when it cannot be read.
std::optional<int> UserVersion(sqlite3* db);

} // namespace fwcli
