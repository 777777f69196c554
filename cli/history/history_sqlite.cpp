/*
 * Wraps the SQLite calls the history needs. A Statement owns one prepared statement for its
 * lifetime; parameters are numbered from 1 but columns from 0, and columns may be read only while
 * a step has a row ready. The free functions work on a connection that stays the caller's to
 * close, and hand failures back as text or nullopt.
 */
#include "cli/history/history_sqlite.h"

#include <chrono>
#include <sqlite3.h>

#include "text/utf.h"

namespace fwcli {

// A failed prepare leaves ok() false, which callers test before stepping; finalising the null
// statement then does nothing.
Statement::Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
        statement_ = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(statement_);
}

void Statement::Bind(int at, const std::string& text) {
    const std::string valid = win32::ValidUtf8(text);
    // SQLITE_TRANSIENT makes SQLite copy the text at once: `valid` is gone when this returns,
    // before the statement is stepped.
    sqlite3_bind_text(statement_, at, valid.c_str(), static_cast<int>(valid.size()),
                      SQLITE_TRANSIENT);
}

void Statement::Bind(int at, const std::optional<std::string>& text) {
    if (text) {
        Bind(at, *text);
    } else {
        BindNull(at);
    }
}

void Statement::BindUnlessEmpty(int at, const std::string& text) {
    if (text.empty()) {
        BindNull(at);
    } else {
        Bind(at, text);
    }
}

// NULL tells Path that the text column is already exact. A path holding the byte 0xFF is not valid
// UTF-8, so it is bound as a blob and Path gives back that byte, not U+FFFD.
void Statement::BindBytesUnlessUtf8(int at, const std::string& bytes) {
    if (win32::IsValidUtf8(bytes)) {
        BindNull(at);
    } else {
        sqlite3_bind_blob(statement_, at, bytes.data(), static_cast<int>(bytes.size()),
                          SQLITE_TRANSIENT);
    }
}

void Statement::Bind(int at, std::int64_t number) {
    sqlite3_bind_int64(statement_, at, number);
}

void Statement::BindNull(int at) {
    sqlite3_bind_null(statement_, at);
}

std::string Statement::Text(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    // The length is asked for after the text, so it counts the UTF-8 bytes just returned, and a
    // NUL inside the text does not cut it short.
    return text != nullptr
               ? std::string(reinterpret_cast<const char*>(text),
                             static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
               : "";
}

std::optional<std::string> Statement::MaybeText(int column) const {
    // The type is asked for before Text, since it is undefined once SQLite has converted the
    // value.
    if (sqlite3_column_type(statement_, column) == SQLITE_NULL) {
        return std::nullopt;
    }
    return Text(column);
}

std::string Statement::Path(int textColumn, int bytesColumn) const {
    if (sqlite3_column_type(statement_, bytesColumn) != SQLITE_BLOB) {
        return Text(textColumn);
    }
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, bytesColumn));
    // SQLite gives a null pointer for a blob of no length.
    return bytes != nullptr ? std::string(bytes, static_cast<std::size_t>(
                                                     sqlite3_column_bytes(statement_, bytesColumn)))
                            : "";
}

std::string ErrorOf(sqlite3* db) {
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

std::optional<std::string> Exec(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) {
        return std::nullopt;
    }
    // The message is SQLite's allocation: it is copied before being freed, and freeing a null one
    // does nothing.
    std::string error = message != nullptr ? message : ErrorOf(db);
    sqlite3_free(message);
    return error;
}

// Turning a new database to WAL needs it alone. Processes making it at the same moment
// can each hold it shared while waiting for the other; SQLite then fails one of them at
// once instead of calling the busy handler, so the switch is tried again until the
// busy time-out.
std::optional<std::string> SwitchToWal(sqlite3* db) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(HISTORY_BUSY_TIMEOUT_MS);
    for (;;) {
        auto why = Exec(db, "PRAGMA journal_mode=WAL");
        // The low byte is the primary code, so extended forms count as busy too: 261 & 0xff is 5,
        // SQLITE_BUSY. The deadline is tested after the attempt, so at least one is made.
        if (!why || (sqlite3_errcode(db) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline) {
            return why;
        }
        sqlite3_sleep(5);
    }
}

// A database whose version was never set gives 0, which is distinct from nullopt.
std::optional<int> UserVersion(sqlite3* db) {
    Statement query(db, "PRAGMA user_version");
    if (!query.ok() || sqlite3_step(query.get()) != SQLITE_ROW) {
        return std::nullopt;
    }
    return sqlite3_column_int(query.get(), 0);
}

} // namespace fwcli
