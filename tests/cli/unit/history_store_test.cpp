// The history's records written to a SQLite file and read back as they were written: every
// field, every kind, paths as their exact bytes, newest first; each run named by a UUID of
// its own and waiting in the outbox for the site until marked synced; older layouts brought
// up to date with all their runs waiting; the outbox's backoff; and a history of a layout
// this fwload does not know left alone.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <pwd.h>
#include <regex>
#include <set>
#include <sqlite3.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "cli/history/history.h"
#include "cli/history/history_recorder.h"
#include "cli/history/site_outbox.h"
#include "site/site_config.h"
#include "folder_snapshot.h"
#include "older_history_layouts.h"

namespace {

namespace fs = std::filesystem;

using clitest::Snapshot;
using fwcli::HistoryFile;
using fwcli::HistoryRecord;
using fwcli::HistoryStore;
using fwcli::SiteOutbox;
using fwcli::SiteSyncState;
using historytest::kOlderLayouts;
using historytest::OlderLayout;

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

    const fs::path& folder() const { return folder_; }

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

// One device's runs, by its USB serial number: the limit counts its runs only, newest
// first, a run with no serial is never among them, and a history of an earlier layout is
// read so too.
TEST_F(HistoryStoreTest, ReadingOneSerialNumbersRunsLimitsThoseRuns) {
    // Runs 1 to 5: SN-A, SN-B, no device, SN-A, SN-B.
    for (const char* serial : {"SN-A", "SN-B", "", "SN-A", "SN-B"}) {
        HistoryRecord run = serial[0] != '\0' ? Updated() : Refused();
        run.uuid.clear();
        if (serial[0] != '\0') {
            run.usbSerial = serial;
        }
        ASSERT_TRUE(HistoryStore(Database()).Append(run));
    }
    struct Case {
        std::optional<std::string> serial;
        int limit;
        std::vector<std::int64_t> ids;
    };
    const Case cases[] = {
        {"SN-A", 0, {4, 1}}, {"SN-A", 1, {4}}, {"SN-A", 5, {4, 1}}, {"SN-B", 1, {5}},
        {"sn-a", 0, {}},     {"SN-C", 1, {}},  {"", 0, {}},         {std::nullopt, 2, {5, 4}},
    };
    HistoryStore store(Database());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial.value_or("no serial") + ", limit " + std::to_string(c.limit));
        std::string error;
        const auto records = store.Read(c.limit, c.serial, error);
        ASSERT_TRUE(records.has_value()) << error;
        std::vector<std::int64_t> ids;
        for (const HistoryRecord& r : *records) {
            ids.push_back(r.id);
            EXPECT_EQ(r.files.size(), Updated().files.size());
        }
        EXPECT_EQ(ids, c.ids);
    }

    fs::remove_all(Database().parent_path());
    Exec(kOlderLayouts[0].sql);
    std::string error;
    const auto older = store.Read(1, std::string("SN-2"), error);
    ASSERT_TRUE(older.has_value()) << error;
    ASSERT_EQ(older->size(), 1U);
    EXPECT_EQ((*older)[0].id, 2);
    EXPECT_EQ(Number("PRAGMA user_version"), 1);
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
// by the store or the outbox, and said so.
TEST_F(HistoryStoreTest, ALaterLayoutIsLeftAlone) {
    ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
    Exec("ALTER TABLE runs ADD COLUMN future TEXT; PRAGMA user_version=5;");
    HistoryStore store(Database());
    EXPECT_FALSE(store.Append(Updated()));
    std::string error;
    EXPECT_FALSE(store.Read(0, error).has_value());
    EXPECT_NE(error.find("written by a newer fwload (layout 5)"), std::string::npos) << error;

    SiteOutbox outbox(Database());
    std::vector<std::string> errors(6);
    EXPECT_FALSE(outbox.Waiting(500, errors[0]).has_value());
    EXPECT_FALSE(outbox.WaitingCount(errors[1]).has_value());
    EXPECT_FALSE(outbox.MarkSynced({"6f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d"}, errors[2]));
    EXPECT_FALSE(outbox.State(errors[3]).has_value());
    EXPECT_FALSE(outbox.RecordFailure("2027-01-02T10:42:00.000Z", "down", std::chrono::seconds(30),
                                      errors[4]));
    EXPECT_FALSE(outbox.RecordSuccess("2027-01-02T10:42:00.000Z", errors[5]));
    for (const std::string& said : errors) {
        EXPECT_EQ(said, Database().string() + ": written by a newer fwload (layout 5)");
    }
    EXPECT_EQ(Number("PRAGMA user_version"), 5);
    EXPECT_EQ(Number("SELECT count(*) FROM runs"), 1);
    EXPECT_EQ(Number("SELECT count(*) FROM files"), 1);
    EXPECT_EQ(Number("SELECT count(*) FROM site_outbox"), 1);
    EXPECT_EQ(Number("SELECT count(*) FROM site_state"), 0);
}

TEST_F(HistoryStoreTest, ANewRecordWaitsForTheSiteUntilMarkedSynced) {
    const HistoryRecord updated = Updated();
    HistoryStore store(Database());
    ASSERT_TRUE(store.Append(updated));
    ASSERT_TRUE(store.Append(Refused()));
    SiteOutbox outbox(Database());
    std::string error;
    EXPECT_EQ(outbox.WaitingCount(error), 2) << error;

    const auto waiting = outbox.Waiting(500, error);
    ASSERT_TRUE(waiting.has_value()) << error;
    ASSERT_EQ(waiting->size(), 2U);
    const HistoryRecord& oldest = (*waiting)[0];
    EXPECT_EQ(oldest.uuid, updated.uuid);
    EXPECT_EQ(oldest.bench, "bench-3");
    EXPECT_EQ(oldest.operatorName, "alice");
    EXPECT_EQ(oldest.started, updated.started);
    EXPECT_EQ(oldest.usbSerial, "SN-0042");
    ExpectSameFiles(oldest.files, updated.files);
    const std::string second = (*waiting)[1].uuid;
    EXPECT_TRUE(IsV4Uuid(second)) << second;
    EXPECT_EQ((*waiting)[1].outcome, "refused");

    const auto first = outbox.Waiting(1, error);
    ASSERT_TRUE(first.has_value()) << error;
    ASSERT_EQ(first->size(), 1U);
    EXPECT_EQ((*first)[0].uuid, updated.uuid);
    EXPECT_EQ(outbox.Waiting(0, error).value_or(std::vector<HistoryRecord>(1)).size(), 0U);

    // Marked twice, and beside UUIDs of no run: harmless.
    for (int time = 0; time < 2; ++time) {
        EXPECT_TRUE(
            outbox.MarkSynced({updated.uuid, "00000000-0000-4000-8000-000000000000", ""}, error))
            << error;
        const auto left = outbox.Waiting(500, error);
        ASSERT_TRUE(left.has_value()) << error;
        ASSERT_EQ(left->size(), 1U);
        EXPECT_EQ((*left)[0].uuid, second);
    }
    // The records themselves are untouched.
    const auto records = store.Read(0, error);
    ASSERT_TRUE(records.has_value()) << error;
    EXPECT_EQ(records->size(), 2U);

    EXPECT_TRUE(outbox.MarkSynced({second}, error)) << error;
    EXPECT_EQ(outbox.WaitingCount(error), 0) << error;
    ASSERT_TRUE(store.Append(Refused()));
    EXPECT_EQ(outbox.WaitingCount(error), 1) << error;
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

// Each earlier layout climbs to 4, by the next record or by the outbox, whichever comes
// first: every old run gets a UUID of its own and waits for the site, its bench and
// operator unknown, its record as it was.
TEST_F(HistoryStoreTest, AnOlderLayoutClimbsToFourWithEveryRunWaiting) {
    for (const OlderLayout& older : kOlderLayouts) {
        for (const bool byRecord : {true, false}) {
            SCOPED_TRACE("layout " + std::to_string(older.layout) +
                         (byRecord ? ", by the next record" : ", by the outbox"));
            fs::remove_all(Database().parent_path());
            Exec(older.sql);
            std::string error;
            if (byRecord) {
                ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
            } else {
                EXPECT_EQ(SiteOutbox(Database()).WaitingCount(error), 2) << error;
            }
            EXPECT_EQ(Number("PRAGMA user_version"), 4);

            SiteOutbox outbox(Database());
            const auto waiting = outbox.Waiting(500, error);
            ASSERT_TRUE(waiting.has_value()) << error;
            ASSERT_EQ(waiting->size(), byRecord ? 3U : 2U);
            std::set<std::string> uuids;
            for (const HistoryRecord& run : *waiting) {
                EXPECT_TRUE(IsV4Uuid(run.uuid)) << run.uuid;
                uuids.insert(run.uuid);
            }
            EXPECT_EQ(uuids.size(), waiting->size());
            const HistoryRecord& first = (*waiting)[0];
            EXPECT_EQ(first.id, 1);
            EXPECT_EQ(first.bench, "");
            EXPECT_EQ(first.operatorName, "");
            EXPECT_EQ(first.reason, "no");
            ASSERT_EQ(first.files.size(), 1U);
            EXPECT_EQ(first.files[0].path, "/a/fw-\xE9.EFM");
            EXPECT_EQ(first.files[0].set.has_value(), older.layout == 3);
            EXPECT_EQ((*waiting)[1].id, 2);
            EXPECT_EQ((*waiting)[1].usbSerial, "SN-2");
            EXPECT_EQ(Number("SELECT count(*) FROM runs WHERE id <= 2 AND bench IS NULL AND "
                             "operator IS NULL"),
                      2);
        }
    }
}

// Two writers at once, each with its own connection, while the outbox takes what waits:
// every record is kept, each with its own UUID, and each is either still waiting or synced.
TEST_F(HistoryStoreTest, TwoWritersAtOnceLoseNothingWhileTheOutboxIsEmptied) {
    constexpr int RECORDS = 40;
    std::atomic<int> writing{2};
    std::atomic<int> failed{0};
    const auto write = [&] {
        HistoryStore store(Database());
        for (int i = 0; i < RECORDS; ++i) {
            if (!store.Append(Refused())) {
                ++failed;
            }
        }
        --writing;
    };
    std::vector<std::string> synced;
    std::string syncError;
    const auto sync = [&] {
        SiteOutbox outbox(Database());
        bool last = false;
        while (!last && syncError.empty()) {
            last = writing == 0; // one more round after the writers are done
            const auto waiting = outbox.Waiting(7, syncError);
            if (!waiting) {
                break;
            }
            std::vector<std::string> uuids;
            for (const HistoryRecord& run : *waiting) {
                uuids.push_back(run.uuid);
            }
            if (!outbox.MarkSynced(uuids, syncError)) {
                break;
            }
            synced.insert(synced.end(), uuids.begin(), uuids.end());
            last = last && waiting->empty();
        }
    };
    std::thread first(write);
    std::thread second(write);
    std::thread syncer(sync);
    first.join();
    second.join();
    syncer.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(syncError, "");

    EXPECT_EQ(Number("SELECT count(*) FROM runs"), 2 * RECORDS);
    EXPECT_EQ(Number("SELECT count(DISTINCT uuid) FROM runs"), 2 * RECORDS);
    EXPECT_EQ(std::set<std::string>(synced.begin(), synced.end()).size(), synced.size());
    EXPECT_EQ(static_cast<int>(synced.size()) + Number("SELECT count(*) FROM site_outbox"),
              2 * RECORDS);
}

TEST(SiteBackoffTest, ThirtySecondsDoublingToFifteenMinutes) {
    struct Case {
        int failures;
        long long seconds;
    };
    const Case cases[] = {{-1, 0},  {0, 0},   {1, 30},  {2, 60},   {3, 120},         {4, 240},
                          {5, 480}, {6, 900}, {7, 900}, {40, 900}, {2147483647, 900}};
    for (const Case& c : cases) {
        EXPECT_EQ(fwcli::SiteBackoff(c.failures).count(), c.seconds) << c.failures << " failures";
    }
}

void ExpectState(const SiteSyncState& state, const SiteSyncState& expected) {
    EXPECT_EQ(state.failures, expected.failures);
    EXPECT_EQ(state.nextTry, expected.nextTry);
    EXPECT_EQ(state.unreachableSince, expected.unreachableSince);
    EXPECT_EQ(state.lastError, expected.lastError);
    EXPECT_EQ(state.lastSuccess, expected.lastSuccess);
}

// Failures in a row keep the first one's time as the time the site became unreachable and
// push the next try back; a success forgets them. Kept in the file: another outbox reads it.
TEST_F(HistoryStoreTest, FailuresKeepTheFirstUnreachableSinceAndASuccessClearsThem) {
    ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
    SiteOutbox outbox(Database());
    std::string error;
    const auto state = [&] {
        std::string why;
        const auto read = SiteOutbox(Database()).State(why);
        EXPECT_TRUE(read.has_value()) << why;
        return read.value_or(SiteSyncState{-1, {}, {}, {}, {}});
    };
    ExpectState(state(), {});

    struct Step {
        const char* now;
        const char* why; // nullptr: a success
        int failuresBefore;
        SiteSyncState after;
    };
    const Step steps[] = {
        {"2027-01-02T10:42:00.000Z",
         "could not connect to server",
         0,
         {1, "2027-01-02T10:42:30.000Z", "2027-01-02T10:42:00.000Z", "could not connect to server",
          std::nullopt}},
        {"2027-01-02T10:43:00.250Z",
         "timeout expired",
         1,
         {2, "2027-01-02T10:44:00.250Z", "2027-01-02T10:42:00.000Z", "timeout expired",
          std::nullopt}},
        {"2027-01-02T23:59:30.500Z",
         "timeout expired",
         5,
         {3, "2027-01-03T00:14:30.500Z", "2027-01-02T10:42:00.000Z", "timeout expired",
          std::nullopt}},
        {"2027-01-03T08:00:00.000Z",
         nullptr,
         3,
         {0, std::nullopt, std::nullopt, std::nullopt, "2027-01-03T08:00:00.000Z"}},
        {"2027-01-03T09:00:00.000Z",
         "refused \xFF",
         0,
         {1, "2027-01-03T09:00:30.000Z", "2027-01-03T09:00:00.000Z", "refused \xEF\xBF\xBD",
          "2027-01-03T08:00:00.000Z"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.now);
        if (step.why != nullptr) {
            EXPECT_TRUE(outbox.RecordFailure(step.now, step.why,
                                             fwcli::SiteBackoff(step.failuresBefore + 1), error))
                << error;
        } else {
            EXPECT_TRUE(outbox.RecordSuccess(step.now, error)) << error;
        }
        ExpectState(state(), step.after);
    }
    // A time that is none is refused, and changes nothing.
    EXPECT_FALSE(outbox.RecordFailure("yesterday", "down", std::chrono::seconds(30), error));
    EXPECT_NE(error.find("not a time: yesterday"), std::string::npos) << error;
    ExpectState(state(), steps[4].after);
}

// Looking at the outbox (as the doctor does) writes nothing: a history of each earlier
// layout, every run of which waits, is neither brought up to date nor turned to WAL and no
// file is left beside it; one of this layout tells its state; one of a later layout is said
// to be so.
TEST_F(HistoryStoreTest, LookingAtTheOutboxChangesNothing) {
    struct Case {
        std::string what;
        std::function<void()> make;
        std::optional<std::int64_t> waiting; // nullopt: an error
        SiteSyncState state;
    };
    std::vector<Case> cases;
    for (const OlderLayout& older : kOlderLayouts) {
        cases.push_back(
            {"layout " + std::to_string(older.layout), [&] { Exec(older.sql); }, 2, {}});
    }
    cases.push_back(
        {"this layout",
         [&] {
             HistoryStore store(Database());
             ASSERT_TRUE(store.Append(Updated()));
             ASSERT_TRUE(store.Append(Refused()));
             SiteOutbox outbox(Database());
             std::string error;
             ASSERT_TRUE(outbox.MarkSynced({Updated().uuid}, error)) << error;
             ASSERT_TRUE(outbox.RecordFailure("2027-01-02T10:42:00.000Z", "down",
                                              std::chrono::seconds(30), error))
                 << error;
         },
         1,
         {1, "2027-01-02T10:42:30.000Z", "2027-01-02T10:42:00.000Z", "down", std::nullopt}});
    cases.push_back({"a later layout",
                     [&] {
                         ASSERT_TRUE(HistoryStore(Database()).Append(Refused()));
                         Exec("PRAGMA user_version=5");
                     },
                     std::nullopt,
                     {}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Database().parent_path());
        c.make();
        const std::set<std::string> before = Snapshot(Database().parent_path());
        std::string error;
        const std::optional<fwcli::SiteOutboxView> view =
            fwcli::LookAtSiteOutbox(Database(), error);
        if (c.waiting) {
            ASSERT_TRUE(view.has_value()) << error;
            EXPECT_EQ(view->waiting, *c.waiting);
            ExpectState(view->state, c.state);
        } else {
            EXPECT_FALSE(view.has_value());
            EXPECT_EQ(error, Database().string() + ": written by a newer fwload (layout 5)");
        }
        EXPECT_EQ(Snapshot(Database().parent_path()), before);
    }
}

// No history yet: nothing waits, every call (and a look) succeeds at doing nothing, and neither the
// file nor its folders are made. A file with nothing in it yet is left as it is too.
TEST_F(HistoryStoreTest, NoHistoryMeansNothingWaitsAndNothingIsMade) {
    for (const bool emptyFile : {false, true}) {
        SCOPED_TRACE(emptyFile ? "an empty file" : "no file");
        if (emptyFile) {
            fs::create_directories(Database().parent_path());
            std::ofstream(Database()).flush();
        }
        SiteOutbox outbox(Database());
        std::string error;
        EXPECT_EQ(outbox.WaitingCount(error), 0) << error;
        const auto waiting = outbox.Waiting(500, error);
        ASSERT_TRUE(waiting.has_value()) << error;
        EXPECT_TRUE(waiting->empty());
        EXPECT_TRUE(outbox.MarkSynced({"6f1c2a9e-03d4-4b5a-9c8d-7e6f5a4b3c2d"}, error)) << error;
        EXPECT_TRUE(outbox.RecordFailure("2027-01-02T10:42:00.000Z", "down",
                                         std::chrono::seconds(30), error))
            << error;
        EXPECT_TRUE(outbox.RecordSuccess("2027-01-02T10:43:00.000Z", error)) << error;
        const auto state = outbox.State(error);
        ASSERT_TRUE(state.has_value()) << error;
        ExpectState(*state, {});
        const auto view = fwcli::LookAtSiteOutbox(Database(), error);
        ASSERT_TRUE(view.has_value()) << error;
        EXPECT_EQ(view->waiting, 0);
        ExpectState(view->state, {});
        EXPECT_EQ(error, "");
        if (emptyFile) {
            EXPECT_EQ(fs::file_size(Database()), 0U);
            EXPECT_EQ(std::set<fs::path>(fs::directory_iterator(Database().parent_path()), {}),
                      std::set<fs::path>{Database()});
        } else {
            EXPECT_FALSE(fs::exists(folder() / "state"));
        }
    }
}

// Each run the recorder begins has a UUID of its own, this bench's name (given, else the
// one the site would give it: the host name) and the login of the user who runs fwload;
// each record waits under its UUID.
TEST_F(HistoryStoreTest, TheRecorderNamesEachRunAndItsBenchAndOperator) {
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string host = fwsite::DefaultBenchName();
    HistoryStore store(Database());
    std::vector<std::string> recorded;
    struct Case {
        const char* bench; // nullptr: none given
        std::string expected;
    };
    for (const Case& c : {Case{"bench-3", "bench-3"}, Case{nullptr, host}, Case{"", host}}) {
        SCOPED_TRACE(c.bench != nullptr ? c.bench : "none given");
        auto recorder =
            c.bench != nullptr
                ? std::make_unique<fwcli::HistoryRecorder>(store, "/dev/ttyACM0", c.bench)
                : std::make_unique<fwcli::HistoryRecorder>(store, "/dev/ttyACM0");
        for (int run = 0; run < 2; ++run) {
            recorder->Begin();
            recorder->OnResult(fwcli::MakeResult(3, "refused"));
            const HistoryRecord& last = recorder->Last();
            EXPECT_TRUE(IsV4Uuid(last.uuid)) << last.uuid;
            EXPECT_EQ(last.bench, c.expected);
            EXPECT_EQ(last.operatorName, user->pw_name);
            recorded.push_back(last.uuid);
        }
    }
    EXPECT_EQ(std::set<std::string>(recorded.begin(), recorded.end()).size(), recorded.size());
    std::string error;
    const auto waiting = SiteOutbox(Database()).Waiting(500, error);
    ASSERT_TRUE(waiting.has_value()) << error;
    std::vector<std::string> waitingUuids;
    for (const HistoryRecord& run : *waiting) {
        waitingUuids.push_back(run.uuid);
    }
    EXPECT_EQ(waitingUuids, recorded);
}

} // namespace
