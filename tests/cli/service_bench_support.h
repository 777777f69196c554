// What the tests of the fwload command at a service bench share: their fixture, the history
// file read with SQLite itself, JSON events checked against the published schema, and
// checksums as sha256sum prints them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "cli_test_support.h"

namespace clitest {

class ServiceBenchTest : public CommandTest {
protected:
    std::vector<std::string> Update(const std::filesystem::path& file, const std::string& port) {
        return {"--firmware", file.string(), "--port", port, "--wait", "30"};
    }
};

std::string Sha256sum(const std::filesystem::path& file);
// Every line valid against the schema in the repository, by a JSON Schema validator.
::testing::AssertionResult ValidEvents(const std::filesystem::path& folder, const std::string& out);

struct FileRow {
    std::string kind, path, sha256;
    std::int64_t size = -1, bytesSent = -1;
};

struct RunRow {
    std::string started, ended, port, model, outcome, failure;
    std::string usbVendor, usbProduct, usbSerial; // "NULL" when absent
    int status = -1;
    std::vector<FileRow> files;
};

std::string Column(sqlite3_stmt* statement, int column);
// The texts a query of the history answers, one per row, read with SQLite itself.
std::vector<std::string> HistoryTexts(const std::filesystem::path& path, const char* sql);
// The history file's records in the order they were written, read with SQLite itself.
std::vector<RunRow> HistoryRows(const std::filesystem::path& path);
// How many runs are recorded; -1 while there is no history to read yet.
int RecordCount(const std::filesystem::path& path);

// The device received nothing but identification requests, however its reads split them:
// no byte of an update reached it.
::testing::AssertionResult OnlyAskedWhoItIs(const std::filesystem::path& log);

// The line of `text` that holds `what`, empty when none does.
std::string LineWith(const std::string& text, const std::string& what);

} // namespace clitest
