// The fwload command at a service bench, against the real fwload-sim and the real
// history file: every update recorded (also two at once), a history in trouble that never
// touches the update, JSON events valid against the published schema, checking without
// sending, the port list, and device after device.
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <clocale>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "cli_test_support.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

using namespace std::chrono_literals;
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

std::string Sha256sum(const fs::path& file) {
    return Shell("sha256sum " + Quoted(file)).first.substr(0, 64);
}

// Every line valid against the schema in the repository, by a JSON Schema validator.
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

// A locale that writes 1,5 for 1.5, as a German desk has it; scripts/setup.sh generates it.
// Without it a test run under it would prove nothing: such a test fails instead.
constexpr const char* COMMA_LOCALE = "de_DE.UTF-8";

::testing::AssertionResult CommaLocaleInstalled() {
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    const bool known = std::setlocale(LC_NUMERIC, COMMA_LOCALE) != nullptr;
    const bool comma = known && std::string(std::localeconv()->decimal_point) == ",";
    std::setlocale(LC_NUMERIC, before.c_str());
    if (comma) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "the locale " << COMMA_LOCALE
           << (known ? " does not write a decimal comma" : " is not installed")
           << ": scripts/setup.sh generates it";
}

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

std::string Column(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
}

// The history file's records in the order they were written, read with SQLite itself.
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

// How many runs are recorded; -1 while there is no history to read yet.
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

int UserVersion(const fs::path& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* query = nullptr;
    int version = -1;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
        version = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    return version;
}

class ServiceBenchTest : public CommandTest {
protected:
    std::vector<std::string> Update(const fs::path& file, const std::string& port) {
        return {"--firmware", file.string(), "--port", port, "--wait", "30"};
    }
};

TEST_F(ServiceBenchTest, RecordsTheRunWithChecksumsIdsAndBytesSent) {
    auto& device = StartDevice("rec", SMALL);
    const Bytes body = fwimage::PatternBody(9000, 21);
    // Given through a symbolic link and "..": the record names the file that was opened,
    // not the one that folding "link/.." would name.
    fs::create_directories(folder() / "deep" / "inner");
    fs::rename(FirmwareFile("rec.EFM", body), folder() / "deep" / "rec.EFM");
    fs::create_directory_symlink(folder() / "deep" / "inner", folder() / "link");
    const fs::path file = folder() / "link" / ".." / "rec.EFM";
    auto environment = Environment();
#ifdef FWLOAD_TEST_STANDINS
    // What udev says of a real USB port: its ids and serial number.
    WriteBytes("udev-record", [] {
        const std::string record = "ID_BUS=usb\nID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\n"
                                   "ID_SERIAL_SHORT=SN-0042\nID_MM_DEVICE_IGNORE=1\n";
        return Bytes(record.begin(), record.end());
    }());
    environment["FWLOAD_TEST_UDEV_RECORD"] = (folder() / "udev-record").string();
    environment["FWLOAD_TEST_MODEMMANAGER"] = "stopped";
#endif
    const CommandResult result = RunCommand(Update(file, device.slavePath()), environment);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(SameBytes(Recorded("rec", 1), WholeArea(body, SMALL_AREA)));

    EXPECT_EQ(UserVersion(HistoryPath()), 2);
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    const RunRow& run = rows[0];
    EXPECT_EQ(run.port, device.slavePath());
    EXPECT_EQ(run.model, "PX41DN");
    EXPECT_EQ(run.outcome, "updated");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.failure, "");
    EXPECT_LE(run.started, run.ended);
    EXPECT_EQ(run.started.size(), std::strlen("2026-12-16T09:30:00.123Z")) << run.started;
#ifdef FWLOAD_TEST_STANDINS
    EXPECT_EQ(run.usbVendor, "1d6b");
    EXPECT_EQ(run.usbProduct, "4e21");
    EXPECT_EQ(run.usbSerial, "SN-0042");
#endif
    ASSERT_EQ(run.files.size(), 1U);
    EXPECT_EQ(run.files[0].kind, "firmware");
    EXPECT_EQ(run.files[0].path, fs::absolute(file).string());
    EXPECT_EQ(run.files[0].size, static_cast<std::int64_t>(fs::file_size(file)));
    EXPECT_EQ(run.files[0].sha256, Sha256sum(file));
    EXPECT_EQ(run.files[0].bytesSent, 9000);

    // --history shows it, as text and as JSON valid against the schema.
    const CommandResult text = RunCommand({"--history"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(Sha256sum(file)), std::string::npos) << text.out;
    const CommandResult json = RunCommand({"--history", "--json", "--limit", "1"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Count(json.out, "\n"), 1U) << json.out;
    EXPECT_NE(json.out.find("\"sha256\":\"" + Sha256sum(file) + "\""), std::string::npos);
    EXPECT_TRUE(ValidEvents(folder(), json.out));
}

TEST_F(ServiceBenchTest, FailuresAreRecordedWithTheirReasonAndNoHistoryRecordsNothing) {
    auto& device =
        StartDevice("fail", With(SMALL, {"--reject-packet", "2", "--reject-times", "20"}));
    const fs::path file = FirmwareFile("fail.EFM", fwimage::PatternBody(3000, 4));
    const CommandResult failed = RunCommand(Update(file, device.slavePath()), Environment());
    EXPECT_EQ(failed.status, 1) << failed.err;
    const fs::path missing = folder() / "none.EFM";
    const CommandResult refused = RunCommand({"--firmware", missing.string()}, Environment());
    EXPECT_EQ(refused.status, 3) << refused.err;
    const CommandResult unrecorded =
        RunCommand(With(Update(file, device.slavePath()), {"--no-history"}), Environment());
    EXPECT_EQ(unrecorded.status, 1);

    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].outcome, "failed");
    EXPECT_EQ(rows[0].status, 1);
    EXPECT_EQ(rows[0].failure,
              "Download Fail!!! (firmware: the device rejected a packet 11 times in a row)");
    ASSERT_EQ(rows[0].files.size(), 1U);
    EXPECT_LT(rows[0].files[0].bytesSent, 2000);
    EXPECT_EQ(rows[1].outcome, "refused");
    EXPECT_EQ(rows[1].status, 3);
    EXPECT_NE(rows[1].failure.find("No such file or directory"), std::string::npos);
    ASSERT_EQ(rows[1].files.size(), 1U);
    EXPECT_EQ(rows[1].files[0].sha256, "NULL");
    EXPECT_EQ(rows[1].files[0].size, 0); // NULL reads as 0
}

// The digest is read in chunks: sizes around a chunk's edge and several chunks long. A
// settings file of any size but 0 passes its check, and a run that finds no device is
// recorded too, so no device is needed. Only a file that passed is digested: the empty one
// is refused and recorded without.
TEST_F(ServiceBenchTest, RecordedSha256EqualsSha256sumAtEverySize) {
    const std::size_t sizes[] = {0, 1, 1023, 65535, 65536, 65537, 300000};
    auto environment = Environment();
    environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
    std::vector<fs::path> files;
    for (const std::size_t size : sizes) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
        }
        files.push_back(WriteBytes("size" + std::to_string(size) + ".txt", bytes));
        const CommandResult result =
            RunCommand({"--wifi", files.back().string(), "--wait", "1"}, environment);
        EXPECT_EQ(result.status, size == 0 ? 3 : 4) << result.err;
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        ASSERT_EQ(rows[i].files.size(), 1U);
        EXPECT_EQ(rows[i].files[0].sha256, sizes[i] == 0 ? "NULL" : Sha256sum(files[i]));
        EXPECT_EQ(rows[i].files[0].size, static_cast<std::int64_t>(sizes[i]));
        EXPECT_EQ(rows[i].files[0].bytesSent, 0);
        EXPECT_EQ(rows[i].outcome, sizes[i] == 0 ? "refused" : "no-device");
    }
}

// Neither an endless character device nor a FIFO that no one writes to may hold the check
// up: the history's digest comes after the check, and only of a regular file that passed.
// There is no device and the wait is long: only a refusal ends the run within the limit.
TEST_F(ServiceBenchTest, AFileThatIsNotRegularIsRefusedAtOnceAlsoWithTheHistoryOn) {
    const fs::path fifo = folder() / "pipe.EFM";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    auto environment = Environment();
    environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
    const std::string paths[] = {"/dev/zero", fifo.string()};
    for (const std::string& path : paths) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(path + (json ? " --json" : ""));
            std::vector<std::string> args{"--firmware", path, "--wait", "600"};
            if (json) {
                args.push_back("--json");
            }
            const CommandResult result = RunCommand(args, environment, 60s);
            ASSERT_TRUE(result.exitedNormally) << "still running after 60 s";
            EXPECT_EQ(result.status, 3) << result.err;
            EXPECT_NE((json ? result.out : result.err).find(path + ": not a regular file"),
                      std::string::npos)
                << result.out << result.err;
            EXPECT_EQ(result.out.find("\"event\":\"connected\""), std::string::npos);
        }
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 4U);
    for (const RunRow& row : rows) {
        EXPECT_EQ(row.outcome, "refused");
        ASSERT_EQ(row.files.size(), 1U);
        EXPECT_EQ(row.files[0].sha256, "NULL");
        EXPECT_EQ(row.files[0].size, 0); // NULL reads as 0
    }
}

TEST_F(ServiceBenchTest, TwoProcessesAtOnceAreBothRecorded) {
    auto& first = StartDevice("a", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    auto& second = StartDevice("b", With(SMALL, {"--name", "\\Device\\USBSER001"}));
    CommandProcess runA(
        Update(FirmwareFile("a.EFM", fwimage::PatternBody(5000, 5)), first.slavePath()),
        Environment(), false);
    CommandProcess runB(
        Update(FirmwareFile("b.EFM", fwimage::PatternBody(5000, 6)), second.slavePath()),
        Environment(), false);
    const CommandResult resultA = runA.finish(RUN_LIMIT);
    const CommandResult resultB = runB.finish(RUN_LIMIT);
    EXPECT_EQ(resultA.status, 0) << resultA.err;
    EXPECT_EQ(resultB.status, 0) << resultB.err;
    EXPECT_EQ(resultA.err.find("history"), std::string::npos) << resultA.err;
    EXPECT_EQ(resultB.err.find("history"), std::string::npos) << resultB.err;

    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 2U);
    std::set<std::string> ports{rows[0].port, rows[1].port};
    EXPECT_EQ(ports, (std::set<std::string>{first.slavePath(), second.slavePath()}));
}

TEST_F(ServiceBenchTest, ManyProcessesWritingAtTheSameMomentLoseNoRecord) {
    // Refused files end at once, so their records are written at nearly the same moment.
    constexpr int PROCESSES = 12;
    const fs::path file = WriteBytes("same.EFM", Bytes(1500, 0x41));
    std::vector<std::unique_ptr<CommandProcess>> runs;
    for (int i = 0; i < PROCESSES; ++i) {
        runs.push_back(std::make_unique<CommandProcess>(
            std::vector<std::string>{"--firmware", file.string()}, Environment(), false));
    }
    for (auto& run : runs) {
        const CommandResult result = run->finish(RUN_LIMIT);
        EXPECT_EQ(result.status, 3) << result.err;
        EXPECT_EQ(result.err.find("history"), std::string::npos) << result.err;
    }
    EXPECT_EQ(HistoryRows(HistoryPath()).size(), static_cast<std::size_t>(PROCESSES));
}

// The database held by another program, damaged, or its folder impossible to make: the
// update goes on as if there were no history, and the trouble is told once.
struct TroubleCase {
    const char* name;
    // Puts the history in trouble; what it returns is held until the run has ended.
    std::shared_ptr<void> (*cause)(ServiceBenchTest& test);
};

std::shared_ptr<void> HoldLocked(ServiceBenchTest& test) {
    fs::create_directories(test.HistoryPath().parent_path());
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(test.HistoryPath().c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "CREATE TABLE other(x); BEGIN EXCLUSIVE; INSERT INTO other VALUES(1)",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    return std::shared_ptr<void>(db, [](void* held) {
        sqlite3_exec(static_cast<sqlite3*>(held), "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(static_cast<sqlite3*>(held));
    });
}

std::shared_ptr<void> Corrupt(ServiceBenchTest& test) {
    fs::create_directories(test.HistoryPath().parent_path());
    std::ofstream(test.HistoryPath(), std::ios::binary) << std::string(8192, 'x');
    return nullptr;
}

std::shared_ptr<void> FolderCannotBeMade(ServiceBenchTest& test) {
    // A file where the folder should be: root, too, cannot make a folder inside it.
    std::ofstream(test.folder() / "state") << "not a folder";
    return nullptr;
}

const TroubleCase kTroubleCases[] = {
    {"locked by another program", HoldLocked},
    {"not a database", Corrupt},
    {"folder cannot be made", FolderCannotBeMade},
};

TEST_F(ServiceBenchTest, AHistoryInTroubleNeverStopsOrChangesTheUpdate) {
    for (const TroubleCase& c : kTroubleCases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove_all(folder() / "state", ignored);
        const std::string name = std::string("t") + std::to_string(&c - kTroubleCases);
        auto& device = StartDevice(name, SMALL);
        const Bytes body = fwimage::PatternBody(4000, static_cast<int>(&c - kTroubleCases));
        const fs::path file = FirmwareFile(name + ".EFM", body);
        const auto held = c.cause(*this);
        const CommandResult result = RunCommand(Update(file, device.slavePath()), Environment());
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA)));
        EXPECT_NE(result.out.find("Firmware file is downloading....................OK !!!"),
                  std::string::npos)
            << result.out;
        EXPECT_EQ(Count(result.err, "was not written"), 1U) << result.err;
        EXPECT_EQ(Count(result.err, "fwload: Downloading OK !!!"), 1U) << result.err;
        StopDevice(device);
    }
}

// Each outcome as JSON: only JSON on standard output, every line valid, the same exit
// status as without --json, and the events a script waits for; under a locale that writes
// a decimal comma, since what a script reads never follows the locale.
struct JsonCase {
    const char* name;
    std::vector<std::string> deviceKnobs; // empty: no device
    const char* fileKind;                 // "good" or "bad"
    int status;
    std::vector<std::string> expected; // texts some line holds
};

const JsonCase kJsonCases[] = {
    {"success",
     SMALL,
     "good",
     0,
     {"\"event\":\"connected\"", "\"model\":\"PX41DN\"", "\"event\":\"progress\"",
      "\"percent\":100", "\"event\":\"status\"", "\"accepted\":true",
      "\"outcome\":\"updated\",\"status\":0"}},
    {"refused file",
     SMALL,
     "bad",
     3,
     {"\"accepted\":false", "File is not correct !!!!", "\"outcome\":\"refused\",\"status\":3"}},
    {"no device", {}, "good", 4, {"\"event\":\"error\"", "\"outcome\":\"no-device\",\"status\":4"}},
    {"failed transfer",
     With(SMALL, {"--reject-packet", "2", "--reject-times", "20"}),
     "good",
     1,
     {"\"event\":\"connected\"", "\"text\":\"Download Fail!!!\"",
      "\"outcome\":\"failed\",\"status\":1"}},
};

TEST_F(ServiceBenchTest, JsonEventsAreValidForEachOutcome) {
    ASSERT_TRUE(CommaLocaleInstalled());
    for (const JsonCase& c : kJsonCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("j") + std::to_string(&c - kJsonCases);
        std::string port;
        if (!c.deviceKnobs.empty()) {
            port = StartDevice(name, c.deviceKnobs).slavePath();
        }
        const fs::path file = std::string(c.fileKind) == "good"
                                  ? FirmwareFile(name + ".EFM", fwimage::PatternBody(3000, 9))
                                  : WriteBytes(name + ".EFM", Bytes(2000, 0x41));
        std::vector<std::string> args{"--json", "--firmware", file.string()};
        auto environment = Environment();
        environment["LC_ALL"] = COMMA_LOCALE;
        if (port.empty()) {
            args = With(args, {"--wait", "1"});
            environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
        } else {
            args = With(args, {"--port", port, "--wait", "30"});
        }
        const CommandResult result = RunCommand(args, environment);
        ASSERT_TRUE(result.exitedNormally);
        EXPECT_EQ(result.status, c.status) << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        for (const std::string& text : c.expected) {
            EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
        }
        // Every event names the port once a device is known.
        if (!port.empty()) {
            EXPECT_EQ(Count(result.out, "\"port\":\"" + port + "\""), Count(result.out, "\n"))
                << result.out;
        }
        // The result is the last line.
        EXPECT_NE(result.out.rfind("{\"event\":\"result\""), std::string::npos);
        EXPECT_EQ(result.out.find('\n', result.out.rfind("{\"event\":\"result\"")),
                  result.out.size() - 1);
    }
}

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char c : bytes) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
    }
    return hex;
}

// The line of `text` that holds `what`, empty when none does.
std::string LineWith(const std::string& text, const std::string& what) {
    const auto at = text.find(what);
    if (at == std::string::npos) {
        return {};
    }
    const auto start = text.rfind('\n', at);
    const auto from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, text.find('\n', at) - from);
}

// A file name is bytes: one that is not UTF-8 is opened as given, sent whole, recorded
// exactly, and shown as valid UTF-8 (U+FFFD) with its bytes in hex beside it.
TEST_F(ServiceBenchTest, ANameThatIsNotUtf8IsSentRecordedAndShownAsValidText) {
    auto& device = StartDevice("raw", SMALL);
    const Bytes body = fwimage::PatternBody(5000, 17);
    const fs::path file = FirmwareFile("fw-\xE9.EFM", body);
    const std::string shown = (folder() / "fw-\xEF\xBF\xBD.EFM").string();
    const CommandResult result =
        RunCommand(With(Update(file, device.slavePath()), {"--json"}), Environment());
    ASSERT_EQ(result.status, 0) << result.out << result.err;
    EXPECT_TRUE(SameBytes(Recorded("raw", 1), WholeArea(body, SMALL_AREA)));
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    const std::string fileEvent = LineWith(result.out, "\"event\":\"file\"");
    EXPECT_NE(
        fileEvent.find("\"path\":\"" + shown + "\",\"path_hex\":\"" + Hex(file.string()) + "\""),
        std::string::npos)
        << result.out;

    // The history keeps the bytes; the path column stays text a reader can decode.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(HistoryPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT path, path_bytes FROM files", -1, &query, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
    EXPECT_EQ(Column(query, 0), shown);
    EXPECT_EQ(std::string(static_cast<const char*>(sqlite3_column_blob(query, 1)),
                          static_cast<std::size_t>(sqlite3_column_bytes(query, 1))),
              file.string());
    sqlite3_finalize(query);
    sqlite3_close(db);

    const CommandResult json = RunCommand({"--history", "--json"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_NE(
        json.out.find("\"path\":\"" + shown + "\",\"path_hex\":\"" + Hex(file.string()) + "\""),
        std::string::npos)
        << json.out;
    const CommandResult text = RunCommand({"--history"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("  firmware  " + folder().string() + "/fw-\\xe9.EFM\n"),
              std::string::npos)
        << text.out;
    EXPECT_EQ(text.out.find('\xE9'), std::string::npos) << text.out;
}

// A history written before paths were kept as bytes: its rows read back as valid JSON
// with their bytes, and the next record brings the layout up to date.
TEST_F(ServiceBenchTest, AnOlderHistoryIsReadAndBroughtUpToDate) {
    fs::create_directories(HistoryPath().parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(HistoryPath().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL,"
                           " ended TEXT NOT NULL, port TEXT NOT NULL, model TEXT NOT NULL,"
                           " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
                           " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL,"
                           " failure TEXT NOT NULL);"
                           "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id)"
                           " ON DELETE CASCADE, kind TEXT NOT NULL, path TEXT NOT NULL,"
                           " size INTEGER, sha256 TEXT, bytes_sent INTEGER NOT NULL);"
                           "CREATE INDEX files_of_run ON files(run_id);"
                           "PRAGMA user_version=1;"
                           "INSERT INTO runs VALUES (1, '2026-01-01T00:00:00.000Z',"
                           " '2026-01-01T00:00:01.000Z', '/dev/ttyACM0', 'PX41DN', NULL, NULL,"
                           " NULL, 'refused', 3, CAST(X'2F612F66772DE92E45464D3A206E6F' AS TEXT));"
                           "INSERT INTO files VALUES (1, 'firmware', CAST(X'2F612F66772DE92E45464D'"
                           " AS TEXT), 100, NULL, 100);"
                           "INSERT INTO files VALUES (1, 'voice', '/a/v.VOI', 50, NULL, 50);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    const auto show = [this] {
        const CommandResult json = RunCommand({"--history", "--json"}, Environment());
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_TRUE(ValidEvents(folder(), json.out));
        const std::string old = LineWith(json.out, "\"id\":1,");
        EXPECT_NE(old.find("{\"kind\":\"firmware\",\"path\":\"/a/fw-\xEF\xBF\xBD.EFM\","
                           "\"path_hex\":\"2f612f66772de92e45464d\",\"size\":100"),
                  std::string::npos)
            << json.out;
        EXPECT_NE(old.find("{\"kind\":\"voice\",\"path\":\"/a/v.VOI\",\"size\":50"),
                  std::string::npos)
            << json.out;
        EXPECT_NE(old.find("\"reason\":\"/a/fw-\xEF\xBF\xBD.EFM: no\""), std::string::npos)
            << json.out;
        const CommandResult text = RunCommand({"--history"}, Environment());
        EXPECT_NE(text.out.find("  firmware  /a/fw-\\xe9.EFM\n"), std::string::npos) << text.out;
        EXPECT_EQ(text.out.find('\xE9'), std::string::npos) << text.out;
    };
    show();
    EXPECT_EQ(UserVersion(HistoryPath()), 1);

    const CommandResult refused = RunCommand(
        {"--firmware", WriteBytes("bad.EFM", Bytes(1500, 0x41)).string()}, Environment());
    EXPECT_EQ(refused.status, 3) << refused.err;
    EXPECT_EQ(refused.err.find("history"), std::string::npos) << refused.err;
    EXPECT_EQ(UserVersion(HistoryPath()), 2);
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 2U);
    // The old row's texts are UTF-8 now, its path's bytes kept beside them.
    EXPECT_EQ(rows[0].failure, "/a/fw-\xEF\xBF\xBD.EFM: no");
    ASSERT_EQ(rows[0].files.size(), 2U);
    EXPECT_EQ(rows[0].files[0].path, "/a/fw-\xEF\xBF\xBD.EFM");
    ASSERT_EQ(sqlite3_open_v2(HistoryPath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* query = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT hex(path_bytes) FROM files ORDER BY rowid", -1, &query,
                                 nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    std::vector<std::string> bytes;
    while (sqlite3_step(query) == SQLITE_ROW) {
        bytes.push_back(Column(query, 0));
    }
    sqlite3_finalize(query);
    sqlite3_close(db);
    // hex() of NULL is the empty text: paths that are UTF-8 need no bytes of their own.
    EXPECT_EQ(bytes, (std::vector<std::string>{"2F612F66772DE92E45464D", "", ""}));
    show();
}

// A number field of a JSON line, -1 when it has none.
long long NumberField(const std::string& line, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    const auto at = line.find(key);
    return at == std::string::npos ? -1 : std::stoll(line.substr(at + key.size()));
}

// Progress comes from the worker: the bytes the device accepted, packet by packet, of what
// the file's transfer sends (contents, then padding to the area's end; a data range
// rounded up to whole blocks), never a share of the file worked back from the bar. A
// file's contents are what its header announces (a settings file: its first 1024 bytes),
// not the bytes that follow them in the file; and a last packet that reaches past the
// total (a firmware at an address that is no multiple of 256) counts up to the total.
TEST_F(ServiceBenchTest, ProgressEventsCountTheBytesTheDeviceAccepted) {
    auto& device = StartDevice("bytes", SMALL);
    const auto withTrailing = [](Bytes file) {
        const Bytes trailing = fwimage::PatternBody(5000, 9);
        file.insert(file.end(), trailing.begin(), trailing.end());
        return file;
    };
    const fs::path firmware = WriteBytes(
        "bytes.EFM",
        withTrailing(fwimage::BuildUpdateFile({1, 100, 10000}, fwimage::PatternBody(10000, 3))));
    const fs::path voice = WriteBytes(
        "bytes.VOI",
        withTrailing(fwimage::BuildUpdateFile({2, 0x1000, 600}, fwimage::PatternBody(600, 4))));
    const fs::path wifi = WriteBytes("bytes.txt", fwimage::PatternBody(1500, 5));
    const CommandResult result =
        RunCommand({"--json", "--firmware", firmware.string(), "--voice", voice.string(), "--wifi",
                    wifi.string(), "--port", device.slavePath(), "--wait", "30"},
                   Environment());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));

    struct Expected {
        const char* kind;
        long long contents, total;
    };
    const Expected kinds[] = {
        {"firmware", 10000, SMALL_AREA - 100}, {"voice", 600, 3 * 256}, {"wifi", 1024, 4096}};
    std::size_t at = 0;
    for (const Expected& kind : kinds) {
        SCOPED_TRACE(kind.kind);
        const std::string tag = "\"kind\":\"" + std::string(kind.kind) + "\"";
        const auto start = result.out.find("{\"event\":\"file-start\"", at);
        ASSERT_NE(start, std::string::npos) << result.out;
        const std::string startLine =
            result.out.substr(start, result.out.find('\n', start) - start);
        EXPECT_NE(startLine.find(tag), std::string::npos) << startLine;
        EXPECT_EQ(NumberField(startLine, "bytes"), kind.contents) << startLine;
        at = start + 1;

        long long last = 0;
        int seen = 0;
        for (auto line = result.out.find("{\"event\":\"progress\"", at); line != std::string::npos;
             line = result.out.find("{\"event\":\"progress\"", line + 1)) {
            const std::string text = result.out.substr(line, result.out.find('\n', line) - line);
            if (text.find(tag) == std::string::npos) {
                break;
            }
            const long long bytes = NumberField(text, "bytes");
            EXPECT_EQ(NumberField(text, "total"), kind.total) << text;
            EXPECT_LE(bytes, kind.total) << text;
            EXPECT_TRUE(bytes % 256 == 0 || bytes == kind.total) << text;
            EXPECT_GT(bytes, last) << text;
            EXPECT_EQ(NumberField(text, "percent"), bytes * 100 / kind.total) << text;
            last = bytes;
            ++seen;
            at = line + 1;
        }
        EXPECT_GE(seen, 1);
        EXPECT_EQ(last, kind.total);
    }

    // The history keeps the file's own bytes: neither the padding nor what follows the
    // contents in the file.
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    ASSERT_EQ(rows[0].files.size(), 3U);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[0].files[i].bytesSent, kinds[i].contents) << kinds[i].kind;
    }
}

// A file name is any bytes but '/' and NUL: an escape sequence or a line break in one is
// shown escaped in the status output, the messages and the history, never obeyed by the
// terminal, and never splits a record.
TEST_F(ServiceBenchTest, ControlCharactersInNamesAreShownEscaped) {
    auto& device = StartDevice("esc", SMALL);
    const fs::path file = FirmwareFile("esc\x1b[31mred\nline.EFM", fwimage::PatternBody(2000, 41));
    const fs::path missing = folder() / "gone\x1b]0;title\x07.EFM";
    const CommandResult update = RunCommand(Update(file, device.slavePath()), Environment());
    EXPECT_EQ(update.status, 0) << update.err;
    const CommandResult refused = RunCommand({"--firmware", missing.string()}, Environment());
    EXPECT_EQ(refused.status, 3) << refused.err;
    const CommandResult history = RunCommand({"--history"}, Environment());
    EXPECT_EQ(history.status, 0) << history.err;

    const std::string shown = "esc\\x1b[31mred\\x0aline.EFM";
    const std::string shownMissing = "gone\\x1b]0;title\\x07.EFM";
    const std::pair<const std::string*, std::vector<std::string>> outputs[] = {
        {&update.out, {"Firmware File  : " + shown}},
        {&refused.err, {shownMissing + ": No such file or directory"}},
        {&history.out, {shown, shownMissing}},
    };
    for (const auto& [text, expected] : outputs) {
        EXPECT_EQ(text->find_first_of("\x1b\x07"), std::string::npos) << *text;
        for (const std::string& part : expected) {
            EXPECT_NE(text->find(part), std::string::npos) << part << "\nin:\n" << *text;
        }
    }
    // Every line of the history starts a record (#) or belongs to one (indented).
    std::size_t start = 0;
    for (auto end = history.out.find('\n'); end != std::string::npos;
         start = end + 1, end = history.out.find('\n', start)) {
        const std::string line = history.out.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("#") || line.starts_with("  ")) << line;
    }
}

// A --port that cannot be the device's ends the run at once: with --json as a result
// event like any other ending, and in the history like a refused file.
TEST_F(ServiceBenchTest, APortThatCannotBeTheDevicesIsAResultAndARecord) {
    const fs::path file = FirmwareFile("p.EFM", fwimage::PatternBody(3000, 2));
    const std::string port = WriteBytes("plain-file", Bytes(10, 0)).string();
    const CommandResult result =
        RunCommand({"--json", "--firmware", file.string(), "--port", port, "--wait", "600"},
                   Environment(), 20s);
    ASSERT_TRUE(result.exitedNormally) << "still waiting after 20 s";
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    for (const std::string text : {"\"event\":\"error\"", "not a USB CDC port",
                                   "\"outcome\":\"bad-arguments\",\"status\":2"}) {
        EXPECT_NE(result.out.find(text), std::string::npos) << text << "\n" << result.out;
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].outcome, "bad-arguments");
    EXPECT_EQ(rows[0].status, 2);
    EXPECT_NE(rows[0].failure.find("not a USB CDC port"), std::string::npos) << rows[0].failure;
}

struct CheckCase {
    const char* name;
    std::vector<std::string> deviceKnobs;
    std::vector<std::string> (*files)(CommandTest&);
    int status;
};

const CheckCase kCheckCases[] = {
    {"good file", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{
             "--firmware", t.FirmwareFile("c.EFM", fwimage::PatternBody(3000, 3)).string()};
     },
     0},
    // The device tells its area's size only when a transfer starts: a check, which sends
    // nothing, cannot know that this firmware does not fit, and says so.
    {"firmware larger than the area", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{
             "--firmware",
             t.FirmwareFile("c.EFM", fwimage::PatternBody(SMALL_AREA + 256, 3)).string()};
     },
     0},
    {"bad file", SMALL,
     [](CommandTest& t) {
         return std::vector<std::string>{"--firmware",
                                         t.WriteBytes("c.EFM", Bytes(1500, 0x41)).string()};
     },
     3},
    {"kind not taken", With(SMALL, {"--model", "PX20"}),
     [](CommandTest& t) {
         const Bytes body = fwimage::PatternBody(300, 2);
         return std::vector<std::string>{
             "--database",
             t.WriteBytes("c.DB", fwimage::BuildUpdateFile({2, 0x1000, 300}, body)).string()};
     },
     5},
};

TEST_F(ServiceBenchTest, CheckSaysWhatTheRunWouldAndSendsNothing) {
    for (const CheckCase& c : kCheckCases) {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("c") + std::to_string(&c - kCheckCases);
        auto& device = StartDevice(name, c.deviceKnobs);
        for (const bool json : {false, true}) {
            std::vector<std::string> args =
                With(c.files(*this), {"--check", "--port", device.slavePath(), "--wait", "30"});
            if (json) {
                args.push_back("--json");
            }
            const CommandResult result = RunCommand(args, Environment());
            EXPECT_EQ(result.status, c.status) << result.err;
            if (json) {
                EXPECT_TRUE(ValidEvents(folder(), result.out));
                // A check that passes updated nothing: its outcome says so.
                EXPECT_EQ(result.out.find("\"outcome\":\"ok\"") != std::string::npos, c.status == 0)
                    << result.out;
                // What a passing check established, and what it could not.
                for (const std::string said :
                     {"\"checked\":[\"readable-regular-file\",\"name-length\",\"header\","
                      "\"magic\",\"type\",\"body-not-empty\",\"length-within-file\","
                      "\"model-takes-kind\"]",
                      "\"not_checked\":[\"firmware-fits-area\"]"}) {
                    EXPECT_EQ(result.out.find(said) != std::string::npos, c.status == 0)
                        << said << "\n"
                        << result.out;
                }
            } else if (c.status == 0) {
                for (const std::string said :
                     {"fwload: checked, with nothing sent: ", "a readable regular file",
                      "and that the connected model takes each kind\n",
                      "fwload: not checked: whether the firmware fits the device's area, which "
                      "the device tells only when a transfer starts\n"}) {
                    EXPECT_NE(result.err.find(said), std::string::npos) << said << "\n"
                                                                        << result.err;
                }
            }
        }
        // Not a byte of an update reached the device, and a check is not an update.
        EXPECT_FALSE(fs::exists(DeviceOut(name) / "001.bin"));
        EXPECT_TRUE(simtest::logLines(DeviceLog(name), "RX 64").empty());
        EXPECT_FALSE(fs::exists(HistoryPath()));
    }
}

TEST_F(ServiceBenchTest, ListShowsEachUsbPortAndWhetherItAnswers) {
    auto& px41 = StartDevice("l1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
    auto& other = StartDevice("l2", {"--model", "PX20", "--name", "\\Device\\USBSER001"});
    auto& mute = StartDevice("l3", {"--silent-from", "1", "--name", "\\Device\\USBSER002"});
    // A serial port of another kind is not the device's and is not asked.
    auto& serial = StartDevice("l4", {"--name", "\\Device\\Serial0"});
    const CommandResult text = RunCommand({"--list", "--wait", "3"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find(px41.slavePath() + " "), std::string::npos) << text.out;
    for (const auto& [device, said] :
         {std::pair{&px41, "PX41DN"}, std::pair{&other, "other"}, std::pair{&mute, "no answer"}}) {
        const auto line = text.out.find(device->slavePath() + " ");
        ASSERT_NE(line, std::string::npos) << text.out;
        EXPECT_NE(text.out.substr(line, text.out.find('\n', line) - line).find(said),
                  std::string::npos)
            << said << "\n"
            << text.out;
    }
    EXPECT_EQ(text.out.find(serial.slavePath() + " "), std::string::npos) << text.out;

    const CommandResult json = RunCommand({"--list", "--json", "--wait", "3"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_EQ(Count(json.out, "\"event\":\"port\""), 3U) << json.out;
    EXPECT_NE(json.out.find("\"port\":\"" + mute.slavePath() + "\",\"answered\":false"),
              std::string::npos)
        << json.out;
}

// A port another fwload is updating is busy, not silent: --list says so and who holds it,
// and the advice on standard error names the holder instead of blaming ModemManager.
TEST_F(ServiceBenchTest, ListSaysWhoHoldsABusyPort) {
    // Slow answers: the update outlasts both lists.
    auto& device = StartDevice(
        "held", {"--block-size", "256", "--block-count", "512", "--reply-delay-ms", "10"});
    const Bytes body = fwimage::PatternBody(4000, 8);
    CommandProcess updating(Update(FirmwareFile("held.EFM", body), device.slavePath()),
                            Environment(), false);
    ASSERT_TRUE(updating.waitForOutput(
        [](const std::string& out) { return out.find("Firmware file: 10%") != std::string::npos; },
        RUN_LIMIT));
    const std::string holder = "fwload (pid " + std::to_string(updating.pid()) + ")";

    const CommandResult text = RunCommand({"--list", "--wait", "2"}, Environment());
    const auto at = text.out.find(device.slavePath() + " ");
    ASSERT_NE(at, std::string::npos) << text.out;
    const std::string line = text.out.substr(at, text.out.find('\n', at) - at);
    EXPECT_NE(line.find("busy"), std::string::npos) << line;
    EXPECT_NE(line.find("held by " + holder), std::string::npos) << line;
    EXPECT_NE(text.err.find("held by " + holder), std::string::npos) << text.err;
    EXPECT_EQ(text.err.find("ModemManager"), std::string::npos) << text.err;

    const CommandResult json = RunCommand({"--list", "--json", "--wait", "2"}, Environment());
    EXPECT_TRUE(ValidEvents(folder(), json.out));
    EXPECT_NE(json.out.find("\"answered\":false,\"busy\":true,\"held_by\":[{\"pid\":" +
                            std::to_string(updating.pid()) + ",\"name\":\"fwload\"}]"),
              std::string::npos)
        << json.out;
    // Asking a busy port disturbs nobody.
    const CommandResult updated = updating.finish(RUN_LIMIT);
    EXPECT_EQ(updated.status, 0) << updated.err;
    EXPECT_TRUE(SameBytes(Recorded("held", 1), WholeArea(body, 256 * 512)));
}

TEST_F(ServiceBenchTest, RepeatUpdatesDeviceAfterDeviceEachOnce) {
    const Bytes body = fwimage::PatternBody(6000, 31);
    const fs::path file = FirmwareFile("rep.EFM", body);
    CommandProcess run({"--repeat", "--json", "--firmware", file.string()}, Environment(), false);
    const std::vector<std::string> names{"r1", "r2", "r3"};
    std::set<std::string> ports;
    // A hand cannot swap devices within the scan's second; a test can. The pseudo-terminal
    // each device leaves is held, so that the next one comes on another path, as a device
    // plugged in that fast would come on another ttyACM number.
    std::vector<int> heldTerminals;
    for (std::size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        auto& device = StartDevice(names[i], SMALL);
        ports.insert(device.slavePath());
        ASSERT_TRUE(run.waitForOutput(
            [&](const std::string& out) { return Count(out, "\"event\":\"result\"") == i + 1; },
            RUN_LIMIT))
            << [&] {
                   const CommandResult sofar = run.finish(std::chrono::seconds(5));
                   return sofar.out + sofar.err + "\ndevice log:\n" +
                          simtest::readFile(DeviceLog(names[i]));
               }();
        // Still plugged in after its update: it must not be updated again.
        simtest::waitFor([] { return false; }, 3s);
        EXPECT_FALSE(fs::exists(DeviceOut(names[i]) / "002.bin"));
        StopDevice(device);
        heldTerminals.push_back(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    for (const int terminal : heldTerminals) {
        ::close(terminal);
    }
    run.signal(SIGINT);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(ValidEvents(folder(), result.out));
    EXPECT_EQ(Count(result.out, "\"outcome\":\"updated\""), 6U) << result.out; // 3 + summary
    EXPECT_NE(result.out.find("\"event\":\"summary\",\"port\":null,\"succeeded\":3,\"failed\":0"),
              std::string::npos)
        << result.out;
    // Checked before the first device, and again for each device before anything is sent.
    EXPECT_EQ(Count(result.out, "\"event\":\"file\""), 4U) << result.out;
    for (const std::string& name : names) {
        EXPECT_TRUE(SameBytes(Recorded(name, 1), WholeArea(body, SMALL_AREA))) << name;
        EXPECT_FALSE(fs::exists(DeviceOut(name) / "002.bin")) << name;
    }
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 3U);
    for (const RunRow& row : rows) {
        EXPECT_EQ(row.outcome, "updated");
        EXPECT_EQ(row.files.at(0).sha256, Sha256sum(file));
    }
}

// The files change at the bench between two devices. The second device gets what the files
// are when it comes, checked anew before anything is sent to it, and its record describes
// exactly that; a file gone bad leaves it untouched.
struct BetweenDevicesCase {
    const char* name;
    void (*change)(CommandTest& test, const fs::path& firmware, const fs::path& database);
    const char* refusedKind; // nullptr: the second device is updated
    const char* said;        // in the second device's result when refused
};

// The replacement's bytes: another body of another size.
const Bytes kReplacementBody = fwimage::PatternBody(4500, 77);

const BetweenDevicesCase kBetweenDevicesCases[] = {
    {"database cut short",
     [](CommandTest&, const fs::path&, const fs::path& database) {
         fs::resize_file(database, 1500);
     },
     "database", "fewer body bytes than its header's length"},
    {"firmware replaced by another",
     [](CommandTest& test, const fs::path& firmware, const fs::path&) {
         const fs::path next = test.FirmwareFile("next.EFM", kReplacementBody);
         fs::rename(next, firmware);
     },
     nullptr, ""},
    {"firmware replaced by a FIFO",
     [](CommandTest&, const fs::path& firmware, const fs::path&) {
         fs::remove(firmware);
         ASSERT_EQ(::mkfifo(firmware.c_str(), 0600), 0) << std::strerror(errno);
     },
     "firmware", "not a regular file"},
};

// The device received nothing but identification requests, however its reads split them.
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

TEST_F(ServiceBenchTest, RepeatChecksAndDescribesTheFilesAnewForEachDevice) {
    for (const BetweenDevicesCase& c : kBetweenDevicesCases) {
        SCOPED_TRACE(c.name);
        const std::string name = "b" + std::to_string(&c - kBetweenDevicesCases);
        std::error_code ignored;
        fs::remove_all(folder() / "state", ignored);
        const Bytes firstBody = fwimage::PatternBody(3000, 41);
        const fs::path firmware = FirmwareFile(name + ".EFM", firstBody);
        const fs::path database =
            WriteBytes(name + ".DB",
                       fwimage::BuildUpdateFile({2, 0x1000, 600}, fwimage::PatternBody(600, 42)));
        CommandProcess run({"--repeat", "--json", "--firmware", firmware.string(), "--database",
                            database.string()},
                           Environment(), false);
        const auto resultsSeen = [&run](std::size_t count) {
            return run.waitForOutput(
                [count](const std::string& out) {
                    return Count(out, "\"event\":\"result\"") == count;
                },
                RUN_LIMIT);
        };
        auto& first = StartDevice(name + "-1", With(SMALL, {"--name", "\\Device\\USBSER000"}));
        ASSERT_TRUE(resultsSeen(1));
        c.change(*this, firmware, database);
        // The next device is plugged in before the first leaves, so that it surely comes on
        // another path; it is not touched while the first is connected.
        auto& second = StartDevice(name + "-2", With(SMALL, {"--name", "\\Device\\USBSER001"}));
        StopDevice(first);
        ASSERT_TRUE(resultsSeen(2));
        run.signal(SIGINT);
        const CommandResult result = run.finish(RUN_LIMIT);
        ASSERT_TRUE(result.exitedNormally) << result.err;
        EXPECT_TRUE(ValidEvents(folder(), result.out));
        EXPECT_EQ(result.status, c.refusedKind == nullptr ? 0 : 1) << result.out << result.err;

        const auto at = result.out.find("{\"event\":\"result\",\"port\":\"" + second.slavePath());
        ASSERT_NE(at, std::string::npos) << result.out;
        const std::string secondResult = result.out.substr(at, result.out.find('\n', at) - at);
        if (c.refusedKind != nullptr) {
            EXPECT_NE(secondResult.find("\"outcome\":\"refused\",\"status\":3"), std::string::npos)
                << secondResult;
            EXPECT_NE(secondResult.find(c.said), std::string::npos) << secondResult;
            EXPECT_FALSE(fs::exists(DeviceOut(name + "-2") / "001.bin"));
            EXPECT_TRUE(OnlyAskedWhoItIs(DeviceLog(name + "-2")));
        } else {
            EXPECT_NE(secondResult.find("\"outcome\":\"updated\",\"status\":0"), std::string::npos)
                << secondResult;
            EXPECT_TRUE(
                SameBytes(Recorded(name + "-2", 1), WholeArea(kReplacementBody, SMALL_AREA)));
        }

        // The second device's record: each file as it was when that device came.
        const auto rows = HistoryRows(HistoryPath());
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[1].port, second.slavePath());
        EXPECT_EQ(rows[1].status, c.refusedKind == nullptr ? 0 : 3);
        ASSERT_EQ(rows[1].files.size(), 2U);
        for (const FileRow& file : rows[1].files) {
            SCOPED_TRACE(file.kind);
            const fs::path path = file.kind == "firmware" ? firmware : database;
            const bool refused = c.refusedKind != nullptr && file.kind == c.refusedKind;
            EXPECT_EQ(file.sha256, refused ? "NULL" : Sha256sum(path));
            EXPECT_EQ(file.size, fs::is_regular_file(path)
                                     ? static_cast<std::int64_t>(fs::file_size(path))
                                     : 0);
            const std::int64_t sent = file.kind == "firmware" ? 4500 : 600;
            EXPECT_EQ(file.bytesSent, c.refusedKind == nullptr ? sent : 0);
        }
        StopDevice(second);
    }
}

// A file replaced while a run is under way, after its check: the worker reads the file when
// its turn comes, so what it sent may not be what was checked. The record then names no
// size or digest rather than ones that may belong to other bytes.
// A file is checked, digested and sent from one open file. Replaced under its name after
// the check (another file renamed over it, as an editor or a copy tool saves), it is still
// the checked file that is sent and recorded. Written to in place, the file that was checked
// is no longer there to send: the history then says no size and digest rather than wrong ones.
struct ReplacedCase {
    const char* name;
    bool renamedOver; // false: the same file written in place
};

const ReplacedCase kReplacedCases[] = {
    {"renamed over", true},
    {"written in place", false},
};

TEST_F(ServiceBenchTest, AFileReplacedAfterItsCheckIsSentAndRecordedAsChecked) {
    for (const ReplacedCase& c : kReplacedCases) {
        SCOPED_TRACE(c.name);
        const std::string name = c.renamedOver ? "renamed" : "inplace";
        auto& device = StartDevice(name, With(SMALL, {"--reply-delay-ms", "10"}));
        const Bytes firmwareBody = fwimage::PatternBody(3000, 51);
        const fs::path firmware = FirmwareFile(name + ".EFM", firmwareBody);
        const Bytes original = fwimage::PatternBody(600, 52);
        const fs::path database =
            WriteBytes(name + ".DB", fwimage::BuildUpdateFile({2, 0x1000, 600}, original));
        const std::string checkedSha256 = Sha256sum(database);
        const auto checkedSize = static_cast<std::int64_t>(fs::file_size(database));
        auto environment = Environment();
        environment["XDG_STATE_HOME"] = (folder() / (name + "-state")).string();
        CommandProcess run({"--json", "--firmware", firmware.string(), "--database",
                            database.string(), "--port", device.slavePath(), "--wait", "30"},
                           environment, false);
        // The database's turn comes only once the firmware has gone out, seconds later.
        ASSERT_TRUE(run.waitForOutput(
            [](const std::string& out) {
                return out.find("\"event\":\"file-start\"") != std::string::npos;
            },
            RUN_LIMIT));
        const Bytes replacement = fwimage::PatternBody(600, 53);
        const Bytes replacementFile = fwimage::BuildUpdateFile({2, 0x1000, 600}, replacement);
        if (c.renamedOver) {
            fs::rename(WriteBytes("next.DB", replacementFile), database);
        } else {
            std::fstream(database, std::ios::in | std::ios::out | std::ios::binary)
                .write(reinterpret_cast<const char*>(replacementFile.data()),
                       static_cast<std::streamsize>(replacementFile.size()));
        }
        const CommandResult result = run.finish(RUN_LIMIT);
        ASSERT_EQ(result.status, 0) << result.out << result.err;
        // What reached the device, padded to whole packets.
        const Bytes& sent = c.renamedOver ? original : replacement;
        std::string expected(sent.begin(), sent.end());
        expected.resize(3 * 256, '\xFF');
        EXPECT_TRUE(SameBytes(Recorded(name, 2), expected));

        const auto rows = HistoryRows(folder() / (name + "-state") / "fwload" / "history.db");
        ASSERT_EQ(rows.size(), 1U);
        ASSERT_EQ(rows[0].files.size(), 2U);
        EXPECT_EQ(rows[0].files[0].sha256, Sha256sum(firmware));
        EXPECT_EQ(rows[0].files[1].kind, "database");
        EXPECT_EQ(rows[0].files[1].path, fs::absolute(database).string());
        EXPECT_EQ(rows[0].files[1].sha256, c.renamedOver ? checkedSha256 : "NULL");
        EXPECT_EQ(rows[0].files[1].size, c.renamedOver ? checkedSize : 0); // NULL reads as 0
        EXPECT_EQ(rows[0].files[1].bytesSent, 600);
        StopDevice(device);
    }
}

TEST_F(ServiceBenchTest, RepeatStoppedBySigtermSummarisesByPortAndSerial) {
    const fs::path file = FirmwareFile("sum.EFM", fwimage::PatternBody(2000, 33));
    auto environment = Environment();
#ifdef FWLOAD_TEST_STANDINS
    WriteBytes("udev-record", [] {
        const std::string record = "ID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\nID_SERIAL_SHORT=SN-7\n"
                                   "ID_MM_DEVICE_IGNORE=1\n";
        return Bytes(record.begin(), record.end());
    }());
    environment["FWLOAD_TEST_UDEV_RECORD"] = (folder() / "udev-record").string();
#endif
    CommandProcess run({"--repeat", "--firmware", file.string()}, environment, false);
    auto& device = StartDevice("s1", SMALL);
    // Recorded: the run has ended, and the signal comes while waiting for the next device.
    ASSERT_TRUE(simtest::waitFor([&] { return RecordCount(HistoryPath()) == 1; }, RUN_LIMIT));
    StopDevice(device);
    run.signal(SIGTERM);
    const CommandResult result = run.finish(RUN_LIMIT);
    ASSERT_TRUE(result.exitedNormally) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.err.find("fwload: 1 device updated, 0 failed"), std::string::npos)
        << result.err;
    const auto line = result.err.find("  " + device.slavePath());
    ASSERT_NE(line, std::string::npos) << result.err;
    const std::string summary = result.err.substr(line, result.err.find('\n', line) - line);
    EXPECT_NE(summary.find("updated (exit status 0)"), std::string::npos) << summary;
#ifdef FWLOAD_TEST_STANDINS
    EXPECT_NE(summary.find("serial SN-7"), std::string::npos) << summary;
#endif
}

struct BadArgumentsCase {
    std::vector<std::string> args;
    const char* said;
};

TEST_F(ServiceBenchTest, OptionsThatDoNotGoTogetherAreRefused) {
    const BadArgumentsCase cases[] = {
        {{"--history", "--list"}, "--history and --list do not go together"},
        {{"--limit", "3"}, "--limit goes with --history"},
        {{"--history", "--limit", "0"}, "--limit needs a whole number"},
        {{"--check"}, "--check needs --firmware"},
        {{"--repeat", "--firmware", "x.EFM", "--wait", "5"}, "no --wait"},
        {{"--json"}, "--json needs update files"},
        {{"--list", "--firmware", "x.EFM"}, "--list takes no update files"},
        {{"--no-history"}, "--no-history goes with an update"},
    };
    for (const BadArgumentsCase& c : cases) {
        SCOPED_TRACE(c.said);
        const CommandResult result = RunCommand(c.args, Environment());
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(c.said), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace clitest
