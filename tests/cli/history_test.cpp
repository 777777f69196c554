// The history at a service bench, against the real fwload-sim and the real history file:
// every update recorded with its checksums, ids and bytes sent (also two and many at once),
// a history in trouble that never touches the update, and an older layout brought up to
// date; a history that is read only read as it is, leaving nothing behind. Its privacy is
// history_privacy_test.cpp.
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>
#include <pwd.h>
#include <regex>
#include <set>
#include <sstream>
#include <sqlite3.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_bench_support.h"
#include "site/site_config.h"
#include "tools/fwload-image/update_file_builder.h"

namespace clitest {
namespace {

namespace fs = std::filesystem;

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

// The UUIDs of the runs waiting for the site, oldest first; each is a version 4 UUID.
std::vector<std::string> WaitingUuids(const fs::path& path) {
    const std::vector<std::string> uuids =
        HistoryTexts(path, "SELECT uuid FROM site_outbox JOIN runs ON runs.id = site_outbox.run_id"
                           " ORDER BY run_id");
    static const std::regex v4(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    for (const std::string& uuid : uuids) {
        EXPECT_TRUE(std::regex_match(uuid, v4)) << uuid;
    }
    return uuids;
}

std::string LoginName() {
    const passwd* user = ::getpwuid(::getuid());
    return user != nullptr ? user->pw_name : "";
}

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
    // What udev says of a real USB port: its ids and serial number.
    WriteBytes("udev-record", [] {
        const std::string record = "ID_BUS=usb\nID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\n"
                                   "ID_SERIAL_SHORT=SN-0042\nID_MM_DEVICE_IGNORE=1\n";
        return Bytes(record.begin(), record.end());
    }());
    environment["FWLOAD_UDEV_RECORD"] = (folder() / "udev-record").string();
    const CommandResult result = RunCommand(Update(file, device.slavePath()), environment);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(SameBytes(Recorded("rec", 1), WholeArea(body, SMALL_AREA)));

    EXPECT_EQ(UserVersion(HistoryPath()), 4);
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    const RunRow& run = rows[0];
    // Named for the site, and waiting for it.
    const std::vector<std::string> uuids = WaitingUuids(HistoryPath());
    ASSERT_EQ(uuids.size(), 1U);
    EXPECT_EQ(HistoryTexts(HistoryPath(), "SELECT bench || ' ' || operator FROM runs"),
              std::vector<std::string>{fwsite::DefaultBenchName() + " " + LoginName()});
    EXPECT_EQ(run.port, device.slavePath());
    EXPECT_EQ(run.model, "PX41DN");
    EXPECT_EQ(run.outcome, "updated");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.failure, "");
    EXPECT_LE(run.started, run.ended);
    EXPECT_EQ(run.started.size(), std::strlen("2026-12-16T09:30:00.123Z")) << run.started;
    EXPECT_EQ(run.usbVendor, "1d6b");
    EXPECT_EQ(run.usbProduct, "4e21");
    EXPECT_EQ(run.usbSerial, "SN-0042");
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
    EXPECT_NE(text.out.find("\n  uuid " + uuids[0] + ", bench " + fwsite::DefaultBenchName() +
                            ", operator " + LoginName() + "\n"),
              std::string::npos)
        << text.out;
    const CommandResult json = RunCommand({"--history", "--json", "--limit", "1"}, Environment());
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(Count(json.out, "\n"), 1U) << json.out;
    EXPECT_NE(json.out.find("\"sha256\":\"" + Sha256sum(file) + "\""), std::string::npos);
    EXPECT_NE(json.out.find("\"uuid\":\"" + uuids[0] + "\",\"bench\":\"" +
                            fwsite::DefaultBenchName() + "\",\"operator\":\"" + LoginName() + "\""),
              std::string::npos)
        << json.out;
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

// A device that stops answering mid-file: the record holds every byte it accepted, not the
// figure of the last whole percent. One percent of this area is some 41 packets.
TEST_F(ServiceBenchTest, AFailureMidFileRecordsExactlyTheBytesTheDeviceAccepted) {
    auto& device = StartDevice(
        "mute", {"--block-size", "256", "--block-count", "4096", "--mute-at", "packet:81"});
    const fs::path file = FirmwareFile("mute.EFM", fwimage::PatternBody(30000, 8));
    const CommandResult failed = RunCommand(Update(file, device.slavePath()), Environment());
    EXPECT_EQ(failed.status, 1) << failed.err;

    const std::string accepted = Recorded("mute", 1);
    ASSERT_EQ(accepted.size(), 80U * 256U);
    const auto rows = HistoryRows(HistoryPath());
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].outcome, "failed");
    ASSERT_EQ(rows[0].files.size(), 1U);
    EXPECT_EQ(rows[0].files[0].bytesSent, static_cast<std::int64_t>(accepted.size()));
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

// --serial shows one device's runs: --limit counts only those, and a run without a serial
// (no device answered) is never among them.
TEST_F(ServiceBenchTest, TheHistoryOfOneSerialNumberIsThatDevicesRunsOnly) {
    auto& device = StartDevice("serial", SMALL);
    const fs::path file = FirmwareFile("serial.EFM", fwimage::PatternBody(2000, 3));
    auto environment = Environment();
    environment["FWLOAD_UDEV_RECORD"] = (folder() / "udev-record").string();
    // Run 1 of SN-A, 2 of SN-B, then 3 with no device.
    for (const char* serial : {"SN-A", "SN-B"}) {
        const std::string record = std::string("ID_BUS=usb\nID_VENDOR_ID=1d6b\nID_MODEL_ID=4e21\n"
                                               "ID_MM_DEVICE_IGNORE=1\nID_SERIAL_SHORT=") +
                                   serial + "\n";
        WriteBytes("udev-record", Bytes(record.begin(), record.end()));
        ASSERT_EQ(RunCommand(Update(file, device.slavePath()), environment).status, 0);
    }
    environment["FWLOAD_SERIALCOMM"] = (folder() / "no-map").string();
    ASSERT_EQ(RunCommand({"--firmware", file.string(), "--wait", "1"}, environment).status, 4);

    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> ids; // as the JSON lines give them, in their order
    };
    const Case cases[] = {
        {{"--serial", "SN-A"}, {"1"}},  {{"--serial=SN-A", "--limit", "1"}, {"1"}},
        {{"--serial", "SN-B"}, {"2"}},  {{"--serial", "sn-a"}, {}},
        {{"--limit", "2"}, {"3", "2"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> args = With({"--history", "--json"}, c.args);
        SCOPED_TRACE(::testing::PrintToString(args));
        const CommandResult json = RunCommand(args, Environment());
        EXPECT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        if (!c.ids.empty()) {
            EXPECT_TRUE(ValidEvents(folder(), json.out));
        }
        std::vector<std::string> ids;
        std::istringstream lines(json.out);
        for (std::string line; std::getline(lines, line);) {
            const std::size_t at = line.find("\"id\":");
            ids.push_back(
                at == std::string::npos ? line : line.substr(at + 5, line.find(',', at) - at - 5));
        }
        EXPECT_EQ(ids, c.ids) << json.out;
    }
    const CommandResult text = RunCommand({"--history", "--serial", "SN-B"}, Environment());
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(text.out.starts_with("#2  ")) << text.out;
    EXPECT_NE(text.out.find(", serial SN-B\n"), std::string::npos) << text.out;
    EXPECT_EQ(Count(text.out, "\n#"), 0U) << text.out;
    const CommandResult none = RunCommand({"--history", "--serial", "SN-C"}, Environment());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(none.out, "No updates of serial SN-C recorded in " + HistoryPath().string() + ".\n");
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
    // Each waits for the site under a UUID of its own.
    const std::vector<std::string> uuids = WaitingUuids(HistoryPath());
    EXPECT_EQ(std::set<std::string>(uuids.begin(), uuids.end()).size(),
              static_cast<std::size_t>(PROCESSES));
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
        // Recorded before the site: no UUID until the layout climbs, no bench nor operator.
        EXPECT_NE(old.find("\"bench\":null,\"operator\":null,"), std::string::npos) << json.out;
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
    EXPECT_EQ(UserVersion(HistoryPath()), 4);
    // The old run waits for the site too, under a UUID of its own.
    const std::vector<std::string> uuids = WaitingUuids(HistoryPath());
    ASSERT_EQ(uuids.size(), 2U);
    EXPECT_NE(uuids[0], uuids[1]);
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
    const CommandResult json = RunCommand({"--history", "--json"}, Environment());
    EXPECT_NE(LineWith(json.out, "\"id\":1,").find("\"uuid\":\"" + uuids[0] + "\""),
              std::string::npos)
        << json.out;
}

// When the tests run as root, whose access to every file would hide what a history that is
// read only does, the history is given to this user and read as it.
constexpr uid_t OWNER = 65534; // nobody
constexpr gid_t OWNER_GROUP = 65534;

// While it lives, this process, and so the fwload it starts, is the history's owner: its
// real and effective ids and its groups, a child with no privilege left (and one that a
// sanitizer's leak check may still trace). Only the saved ids stay root's, so that root
// comes back after. A user who is not root owns the history already and needs no change.
class AsOwner {
public:
    AsOwner() : switched_(::geteuid() == 0) {
        if (switched_) {
            groups_.resize(static_cast<std::size_t>(::getgroups(0, nullptr)));
            groups_.resize(static_cast<std::size_t>(
                ::getgroups(static_cast<int>(groups_.size()), groups_.data())));
            EXPECT_EQ(::setgroups(1, &OWNER_GROUP), 0);
            EXPECT_EQ(::setresgid(OWNER_GROUP, OWNER_GROUP, 0), 0);
            EXPECT_EQ(::setresuid(OWNER, OWNER, 0), 0);
        }
    }
    ~AsOwner() {
        if (switched_) {
            EXPECT_EQ(::setresuid(0, 0, 0), 0);
            EXPECT_EQ(::setresgid(0, 0, 0), 0);
            EXPECT_EQ(::setgroups(groups_.size(), groups_.data()), 0);
        }
    }
    AsOwner(const AsOwner&) = delete;
    AsOwner& operator=(const AsOwner&) = delete;

private:
    bool switched_;
    std::vector<gid_t> groups_;
};

// A folder's names, and its database's time of modification, found without opening a file.
struct FolderState {
    std::set<std::string> names;
    std::int64_t modified = 0;
};

FolderState StateOf(const fs::path& database) {
    FolderState state;
    for (const auto& entry : fs::directory_iterator(database.parent_path())) {
        state.names.insert(entry.path().filename().string());
    }
    struct stat status {};
    EXPECT_EQ(::stat(database.c_str(), &status), 0);
    state.modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    return state;
}

struct ReadOnlyCase {
    const char* name;
    mode_t folderMode;
    mode_t databaseMode;
    // A writer holds the history open, a record of its own still in the -wal only.
    bool writerOpen;
    // Root reads the owner's history, as an administrator would.
    bool readByRoot;
};

const ReadOnlyCase kReadOnlyCases[] = {
    {"nobody writing", 0700, 0600, false, false},
    {"the database read only", 0700, 0400, false, false},
    {"folder and database read only", 0500, 0400, false, false},
    {"the folder read only", 0500, 0600, false, false},
    {"a writer has it open", 0700, 0600, true, false},
    {"read only, and a writer has it open", 0500, 0400, true, false},
    {"another user's, read by root", 0700, 0600, false, true},
};

// Reading needs no write: each record is read, also the one a writer has not yet moved out of
// its -wal, and the folder is left as it was, to the byte and to the time of modification.
TEST_F(ServiceBenchTest, AHistoryIsReadWithoutWritingOrLeavingAFileBehind) {
    const bool root = ::geteuid() == 0;
    const fs::path refused = WriteBytes("bad.EFM", Bytes(1500, 0x41));
    // The owner reaches its state folder through the test's, and runs a copy of fwload
    // there: the build's own may lie in a folder only root can enter.
    fs::permissions(folder(), fs::perms(0711));
    const fs::path program = folder() / "fwload";
    fs::copy_file(FWLOAD_PATH, program);
    fs::permissions(program, fs::perms(0755));
    for (const ReadOnlyCase& c : kReadOnlyCases) {
        SCOPED_TRACE(c.name);
        if (c.readByRoot && !root) {
            continue;
        }
        // Characters a URI would read otherwise: the path is the path still.
        const fs::path state = folder() / ("ro" + std::to_string(&c - kReadOnlyCases) + " ?#%41");
        fs::create_directory(state);
        fs::permissions(state, fs::perms(0711));
        auto environment = Environment();
        environment["XDG_STATE_HOME"] = state.string();
        const fs::path database = state / "fwload" / "history.db";
        const auto record = [&] {
            EXPECT_EQ(RunCommand({"--firmware", refused.string()}, environment).status, 3);
        };
        record();
        // Read before a writer holds it: this process's closing a file of its own on the
        // database would drop that writer's locks (POSIX locks are the process's).
        const std::string bytes = simtest::readFile(database);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> writer(nullptr, sqlite3_close);
        if (c.writerOpen) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                      SQLITE_OK);
            writer.reset(db);
            ASSERT_EQ(sqlite3_exec(db, "SELECT count(*) FROM runs", nullptr, nullptr, nullptr),
                      SQLITE_OK);
            record(); // not the last connection to close: its record stays in the -wal
        }
        if (root) {
            for (const auto& entry : fs::directory_iterator(database.parent_path())) {
                ASSERT_EQ(::chown(entry.path().c_str(), OWNER, OWNER_GROUP), 0);
            }
            ASSERT_EQ(::chown(database.parent_path().c_str(), OWNER, OWNER_GROUP), 0);
        }
        fs::permissions(database, fs::perms(c.databaseMode));
        fs::permissions(database.parent_path(), fs::perms(c.folderMode));
        const FolderState before = StateOf(database);
        EXPECT_EQ(before.names.contains("history.db-wal"), c.writerOpen);

        const CommandResult read = [&] {
            std::optional<AsOwner> owner;
            if (!c.readByRoot) {
                owner.emplace();
            }
            return RunCommand({"--history", "--json"}, environment, std::chrono::seconds(120),
                              program.string());
        }();
        const FolderState after = StateOf(database);
        EXPECT_TRUE(simtest::readFile(database) == bytes) << "the database was written";
        fs::permissions(database.parent_path(), fs::perms(0700));
        writer.reset();

        EXPECT_EQ(read.status, 0) << read.err;
        EXPECT_EQ(read.err, "");
        EXPECT_EQ(Count(read.out, "\"event\":\"history\""), c.writerOpen ? 2U : 1U) << read.out;
        EXPECT_EQ(after.names, before.names);
        EXPECT_EQ(after.modified, before.modified);
    }
}

} // namespace
} // namespace clitest
