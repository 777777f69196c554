// The history's records written to a SQLite file and read back as they were written: every
// field, every kind, paths as their exact bytes, newest first, each run named by a UUID of
// its own and waiting in the outbox for the site; and a history of a layout this fwload does
// not know left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "cli/history/history.h"

namespace {

namespace fs = std::filesystem;

using fwcli::HistoryFile;
using fwcli::HistoryRecord;
using fwcli::HistoryStore;

bool IsV4Uuid(const std::string& text) {
    static const std::regex uuid(
        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_match(text, uuid);
}

class HistoryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "fwload-history-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override { fs::remove_all(folder_); }

    // Folders that do not exist yet: the store makes them.
    fs::path Database() const { return folder_ / "state" / "fwload" / "history.db"; }

    // The number a query answers, read with SQLite itself; -1 when it cannot be read.
    int Number(const std::string& sql) const {
        sqlite3* db = nullptr;
        int value = -1;
        if (sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* query = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &query, nullptr) == SQLITE_OK &&
                sqlite3_step(query) == SQLITE_ROW) {
                value = sqlite3_column_int(query, 0);
            }
            sqlite3_finalize(query);
        }
        sqlite3_close(db);
        return value;
    }

    void Exec(const char* sql) const {
        fs::create_directories(Database().parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(Database().c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

private:
    fs::path folder_;
};

// A run with everything known: USB ids, a file of each kind, sizes past 4 GiB, a path that
// is not UTF-8, files vouched for by signed sets and one by none.
HistoryRecord Updated() {
    HistoryRecord r;
    r.started = "2026-12-16T09:30:00.123Z";
    r.ended = "2026-12-16T09:31:02.456Z";
    r.port = "/dev/ttyACM0";
    r.model = "PX41DN";
    r.usbVendor = "1d6b";
    r.usbProduct = "4e21";
    r.usbSerial = "SN-0042";
    const fwcli::HistorySet set{"PX41DN-update", "2.4.1", "0123456789ABCDEF"};
    r.files = {
        {fwcli::FIRMWARE, "/bench/fw-\xE9.EFM", 26624, std::string(64, 'a'), 26112, set},
        {fwcli::VOICE, "/bench/q\"uote it.VOI", 5000000000ULL, std::string(64, 'b'), 4999999488ULL,
         set},
        {fwcli::DATABASE, "/bench/d.DB", 1, std::nullopt, 0, std::nullopt},
        {fwcli::RADAR, "/bench/r.RDR", 2, std::string(64, 'c'), 2,
         fwcli::HistorySet{"radar \"EU\"", "7", "FEDCBA9876543210"}},
        {fwcli::WIFI, "/bench/\xC3\xA9.txt", 1024, std::string(64, 'd'), 1024, std::nullopt},
    };
    r.outcome = "updated";
    r.status = 0;
    r.uuid = "6f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d";
    r.bench = "bench-3";
    r.operatorName = "alice";
    return r;
}

// A run with little known: no device, a file that could not be read, a reason of several
// lines naming a path that is not UTF-8.
HistoryRecord Refused() {
    HistoryRecord r;
    r.started = "2026-12-16T10:00:00.000Z";
    r.ended = "2026-12-16T10:00:00.001Z";
    r.files = {
        {fwcli::FIRMWARE, "/bench/gone\xFF.EFM", std::nullopt, std::nullopt, 0, std::nullopt}};
    r.outcome = "refused";
    r.status = 3;
    r.reason = "File cannot be read !!!!\n(/bench/gone\xFF.EFM: No such file or directory)";
    return r;
}

void ExpectSameFiles(const std::vector<HistoryFile>& read,
                     const std::vector<HistoryFile>& written) {
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE("file " + std::to_string(i));
        EXPECT_EQ(read[i].kind, written[i].kind);
        EXPECT_EQ(read[i].path, written[i].path); // the exact bytes
        EXPECT_EQ(read[i].size, written[i].size);
        EXPECT_EQ(read[i].sha256, written[i].sha256);
        EXPECT_EQ(read[i].bytesSent, written[i].bytesSent);
        ASSERT_EQ(read[i].set.has_value(), written[i].set.has_value());
        if (read[i].set) {
            EXPECT_EQ(read[i].set->name, written[i].set->name);
            EXPECT_EQ(read[i].set->version, written[i].set->version);
            EXPECT_EQ(read[i].set->keyId, written[i].set->keyId);
        }
    }
}

TEST_F(HistoryStoreTest, RecordsReadBackAsWrittenNewestFirst) {
    const HistoryRecord updated = Updated();
    const HistoryRecord refused = Refused();
    {
        HistoryStore store(Database());
        ASSERT_TRUE(store.Append(updated));
        ASSERT_TRUE(store.Append(refused));
    }
    EXPECT_EQ(Number("PRAGMA user_version"), 4);

    HistoryStore store(Database());
    std::string error;
    const auto records = store.Read(0, error);
    ASSERT_TRUE(records.has_value()) << error;
    ASSERT_EQ(records->size(), 2U);
    const HistoryRecord& newest = (*records)[0];
    const HistoryRecord& oldest = (*records)[1];
    EXPECT_GT(newest.id, oldest.id);

    EXPECT_EQ(oldest.started, updated.started);
    EXPECT_EQ(oldest.ended, updated.ended);
    EXPECT_EQ(oldest.port, updated.port);
    EXPECT_EQ(oldest.model, updated.model);
    EXPECT_EQ(oldest.usbVendor, updated.usbVendor);
    EXPECT_EQ(oldest.usbProduct, updated.usbProduct);
    EXPECT_EQ(oldest.usbSerial, updated.usbSerial);
    EXPECT_EQ(oldest.outcome, "updated");
    EXPECT_EQ(oldest.status, 0);
    EXPECT_EQ(oldest.reason, "");
    EXPECT_EQ(oldest.uuid, updated.uuid);
    EXPECT_EQ(oldest.bench, "bench-3");
    EXPECT_EQ(oldest.operatorName, "alice");
    ExpectSameFiles(oldest.files, updated.files);

    EXPECT_EQ(newest.port, "");
    EXPECT_EQ(newest.model, "");
    EXPECT_EQ(newest.usbVendor, std::nullopt);
    EXPECT_EQ(newest.usbProduct, std::nullopt);
    EXPECT_EQ(newest.usbSerial, std::nullopt);
    EXPECT_EQ(newest.outcome, "refused");
    EXPECT_EQ(newest.status, 3);
    // A text column holds UTF-8 only; its lines stay lines.
    EXPECT_EQ(newest.reason,
              "File cannot be read !!!!\n(/bench/gone\xEF\xBF\xBD.EFM: No such file or directory)");
    ExpectSameFiles(newest.files, refused.files);
    // Appended without a UUID, bench or operator: given a UUID, the others unknown.
    EXPECT_TRUE(IsV4Uuid(newest.uuid)) << newest.uuid;
    EXPECT_EQ(newest.bench, "");
    EXPECT_EQ(newest.operatorName, "");
    EXPECT_EQ(Number("SELECT count(*) FROM runs WHERE bench IS NULL AND operator IS NULL"), 1);

    const auto limited = store.Read(1, error);
    ASSERT_TRUE(limited.has_value()) << error;
    ASSERT_EQ(limited->size(), 1U);
    EXPECT_EQ((*limited)[0].id, newest.id);
}

TEST_F(HistoryStoreTest, NoFileYetIsAnEmptyHistoryAndReadingMakesNone) {
    HistoryStore store(Database());
    std::string error;
    const auto records = store.Read(0, error);
    ASSERT_TRUE(records.has_value()) << error;
    EXPECT_TRUE(records->empty());
    EXPECT_FALSE(fs::exists(Database()));
}

// Written by a later fwload, here one that added a column: neither written to nor misread,
// and said so.
TEST_F(HistoryStoreTest, ALaterLayoutIsLeftAlone) {
    ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
    Exec("ALTER TABLE runs ADD COLUMN future TEXT; PRAGMA user_version=5;");
    HistoryStore store(Database());
    EXPECT_FALSE(store.Append(Updated()));
    std::string error;
    EXPECT_FALSE(store.Read(0, error).has_value());
    EXPECT_NE(error.find("written by a newer fwload (layout 5)"), std::string::npos) << error;

    EXPECT_EQ(Number("PRAGMA user_version"), 5);
    EXPECT_EQ(Number("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(Number("SELECT count(*) FROM files"), 1);
    EXPECT_EQ(Number("SELECT count(*) FROM site_outbox"), 1);
}

// The record and its place in the outbox are written together or not at all.
TEST_F(HistoryStoreTest, ARecordAndItsPlaceInTheOutboxAreOneWrite) {
    struct Case {
        const char* name;
        const char* refusal; // a trigger that makes one of the inserts fail
    };
    const Case cases[] = {
        {"the outbox refuses",
         "CREATE TRIGGER refuse BEFORE INSERT ON site_outbox BEGIN SELECT RAISE(ABORT, 'no'); END"},
        {"a file is refused",
         "CREATE TRIGGER refuse BEFORE INSERT ON files BEGIN SELECT RAISE(ABORT, 'no'); END"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Database().parent_path());
        ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
        Exec(c.refusal);
        EXPECT_FALSE(HistoryStore(Database()).Append(Updated()));
        EXPECT_EQ(Number("SELECT count(*) FROM runs"), 1);
        EXPECT_EQ(Number("SELECT count(*) FROM site_outbox"), 1);
    }
}

} // namespace
