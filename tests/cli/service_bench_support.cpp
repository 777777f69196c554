#include "service_bench_support.h"

#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <utility>

namespace clitest {
namespace {

namespace fs = std::filesystem;

// A command's standard output and exit status.
std::pair<std::string, int> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {"", -1};
    }
    char chunk[4096];
    while (const std::size_t got = std::fread(chunk, 1, sizeof chunk, pipe)) {
        out.append(chunk, got);
    }
    const int status = ::pclose(pipe);
    return {out, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

std::string Quoted(const fs::path& path) {
    return "'" + path.string() + "'"; // test folders hold no quotes
}

} // namespace

std::string Sha256sum(const fs::path& file) {
    return Shell("sha256sum " + Quoted(file)).first.substr(0, 64);
}

::testing::AssertionResult ValidEvents(const fs::path& folder, const std::string& out) {
    const fs::path file = folder / "events.jsonl";
    std::ofstream(file, std::ios::binary) << out;
    const auto [faults, status] =
        Shell("python3 " FWLOAD_SOURCE_DIR "/tests/cli/validate_events.py " FWLOAD_SOURCE_DIR
              "/docs/fwload-events.schema.json " +
              Quoted(file));
    if (status == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << faults << "\nin:\n" << out;
}

std::string Column(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
}

std::vector<std::string> HistoryTexts(const fs::path& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    std::vector<std::string> texts;
    if (sqlite3_prepare_v2(db, sql, -1, &query, nullptr) == SQLITE_OK) {
        while (sqlite3_step(query) == SQLITE_ROW) {
            texts.push_back(Column(query, 0));
        }
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return texts;
}

std::vector<RunRow> HistoryRows(const fs::path& path) {
    std::vector<RunRow> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* runs = nullptr;
    sqlite3_stmt* files = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT id, started, ended, port, model, usb_vendor, "
                                 "usb_product, usb_serial, outcome, exit_status, failure "
                                 "FROM runs ORDER BY id",
                                 -1, &runs, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    EXPECT_EQ(sqlite3_prepare_v2(db,
                                 "SELECT kind, path, size, sha256, bytes_sent FROM files "
                                 "WHERE run_id = ? ORDER BY rowid",
                                 -1, &files, nullptr),
              SQLITE_OK);
    while (runs != nullptr && files != nullptr && sqlite3_step(runs) == SQLITE_ROW) {
        RunRow row{Column(runs, 1),
                   Column(runs, 2),
                   Column(runs, 3),
                   Column(runs, 4),
                   Column(runs, 8),
                   Column(runs, 10),
                   Column(runs, 5),
                   Column(runs, 6),
                   Column(runs, 7),
                   sqlite3_column_int(runs, 9),
                   {}};
        sqlite3_reset(files);
        sqlite3_bind_int64(files, 1, sqlite3_column_int64(runs, 0));
        while (sqlite3_step(files) == SQLITE_ROW) {
            row.files.push_back({Column(files, 0), Column(files, 1), Column(files, 3),
                                 sqlite3_column_int64(files, 2), sqlite3_column_int64(files, 4)});
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(runs);
    sqlite3_finalize(files);
    sqlite3_close(db);
    return rows;
}

int RecordCount(const fs::path& path) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* query = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM runs", -1, &query, nullptr) == SQLITE_OK &&
            sqlite3_step(query) == SQLITE_ROW) {
            count = sqlite3_column_int(query, 0);
        }
        sqlite3_finalize(query);
    }
    sqlite3_close(db);
    return count;
}

::testing::AssertionResult OnlyAskedWhoItIs(const fs::path& log) {
    std::string received;
    for (const std::string& line : simtest::logLines(log, "RX")) {
        received += line.substr(2);
    }
    for (auto at = received.find(" 69 00 0d"); at != std::string::npos;
         at = received.find(" 69 00 0d")) {
        received.erase(at, 9);
    }
    if (!received.empty()) {
        return ::testing::AssertionFailure() << "the device received" << received;
    }
    return ::testing::AssertionSuccess();
}

std::string LineWith(const std::string& text, const std::string& what) {
    const auto at = text.find(what);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = text.rfind('\n', at);
    const auto from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.find('\n', at) - from);
}

} // namespace clitest
