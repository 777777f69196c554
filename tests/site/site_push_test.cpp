// Benches pushing their runs: each login's runs meet in the one table with the login as
// their sender, a run pushed again is kept once, text that is not UTF-8 arrives as sane
// text (a file's name exactly), and what a bench may not do to the records it cannot.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "site/site_push.h"
#include "site/site_read.h"
#include "site/site_schema.h"
#include "site_scene.h"

namespace {

using namespace fwsite;
using namespace fwsite_test;

// A failed read is recorded without stopping the test, since gtest's fatal asserts cannot be used
// in a function that returns a value. The caller then gets an empty list, so it must check the
// size before it takes an element. A limit of 0 reads all that match, as the 74 runs of SN1 below
// show.
std::vector<SiteRun> Read(SiteConnection& connection, const std::optional<std::string>& serial,
                          int limit) {
    auto read = ReadSiteRuns(connection, serial, limit, GenerousWait());
    if (const auto* error = std::get_if<std::string>(&read)) {
        ADD_FAILURE() << *error;
        return {};
    }
    return std::get<std::vector<SiteRun>>(read);
}

// Two logins push over connections of their own into one site. The superuser takes the counts, and
// the contents are read through the benches' connections. The totals build on each other, so a run
// added early changes the numbers after it.
TEST(SitePush, TwoBenchesRunsMeetOnceEachWithItsSender) {
    SiteScene scene;
    SiteConnection first(scene.Conninfo(scene.bench1));
    SiteConnection second(scene.Conninfo(scene.bench2));
    ASSERT_EQ(first.Connect(GenerousWait()), std::nullopt);
    ASSERT_EQ(second.Connect(GenerousWait()), std::nullopt);
    EXPECT_EQ(first.User(), scene.bench1);
    EXPECT_FALSE(first.TlsInUse());

    // A batch as large as the outbox sends, in one push.
    std::vector<SiteRun> batch;
    // The serials go round SN0 to SN6, so reading one serial has to pick its runs out of the
    // batch.
    for (int i = 1; i <= 500; ++i) {
        batch.push_back(MakeRun(i, "SN" + std::to_string(i % 7)));
    }
    ASSERT_EQ(PushRuns(first, batch, GenerousWait()), std::nullopt);
    // Run 1001 has one file and run 1002 none, so a push must also carry a run without files. The
    // later start makes 1001 the newest on the site. Its end is written with a space, no zone and
    // two decimals, and is expected back in the same form as the start, 09:01:00.250Z.
    std::vector<SiteRun> others{MakeRun(1001, "SN1", 1), MakeRun(1002, "SN2", 0)};
    others[0].started = "2027-02-01T09:00:00.000Z";
    others[0].ended = "2027-02-01 09:01:00.25";
    ASSERT_EQ(PushRuns(second, others, GenerousWait()), std::nullopt);

    // 500 + 2 runs, and 500 * 2 + 1 + 0 = 1001 files.
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 502);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 1001);
    EXPECT_EQ(scene.Superuser("SELECT sent_by, count(*) FROM runs GROUP BY sent_by ORDER BY 1"),
              (Rows{{scene.bench1, "500"}, {scene.bench2, "2"}}));

    // Pushed again, with another batch and one run twice in it: kept once, files too.
    std::vector<SiteRun> again{batch[0], MakeRun(2001), batch[1], MakeRun(2001)};
    again[0].outcome = "failed"; // the site keeps what it received first
    // The other login pushes batch[0] again, so a sender rewritten on a duplicate would show as
    // bench2 below. Only run 2001 is new, and it counts once with its two files: 502 + 1 runs and
    // 1001 + 2 files.
    ASSERT_EQ(PushRuns(second, again, GenerousWait()), std::nullopt);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 503);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 1003);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs WHERE outcome <> 'success'"), 0);
    EXPECT_EQ(scene.Superuser("SELECT sent_by FROM runs WHERE uuid = '" + batch[0].uuid + "'"),
              (Rows{{scene.bench1}}));

    // Read back: newest first, a serial's runs alone, at most the limit.
    const std::vector<SiteRun> sn1 = Read(second, "SN1", 0);
    // i takes 1, 8, 15 and so on up to 498, which is (498 - 1) / 7 + 1 = 72 runs; 2001 has SN1 as
    // MakeRun's default serial.
    EXPECT_EQ(sn1.size(), 72u + 1u + 1u); // batch's i % 7 == 1, 1001, 2001
    ASSERT_FALSE(sn1.empty());
    const SiteRun& newest = sn1[0];
    EXPECT_EQ(newest.uuid, others[0].uuid);
    EXPECT_EQ(newest.sentBy, scene.bench2);
    EXPECT_EQ(newest.started, "2027-02-01T09:00:00.000Z");
    EXPECT_EQ(newest.ended, "2027-02-01T09:01:00.250Z");
    EXPECT_EQ(newest.bench, "bench-3");
    EXPECT_EQ(newest.operatorName, "ann");
    EXPECT_EQ(newest.model, "GPS-18x");
    EXPECT_EQ(newest.port, "/dev/ttyUSB0");
    // MakeRun adds the run's number to 1000, so 1001 gives 2001; it is not the sum of the files'
    // bytes.
    EXPECT_EQ(newest.bytesSent, 2001u);
    EXPECT_FALSE(newest.received.empty());
    ASSERT_EQ(newest.files.size(), 1u);
    EXPECT_EQ(newest.files[0].kind, "firmware");
    EXPECT_EQ(newest.files[0].name, "/srv/fw/file0.bin");
    EXPECT_EQ(newest.files[0].size, 4096u);
    EXPECT_EQ(newest.files[0].sha256, std::string(64, 'a'));
    EXPECT_EQ(newest.files[0].bytesSent, 4096u);
    ASSERT_TRUE(newest.files[0].set.has_value());
    EXPECT_EQ(newest.files[0].set->name, "centre-maps");
    EXPECT_EQ(newest.files[0].set->version, "2027.1");
    EXPECT_EQ(newest.files[0].set->keyId, "F00D");
    const std::vector<SiteRun> some = Read(first, std::nullopt, 3);
    ASSERT_EQ(some.size(), 3u);
    EXPECT_EQ(some[0].uuid, others[0].uuid);
    const std::vector<SiteRun> sn2 = Read(first, "SN2", 0);
    ASSERT_FALSE(sn2.empty());
    // Run 1002 has no files, so the run taken from the end has to be one of the first batch's,
    // with a firmware file and a maps file. MakeRun gives a set to the first file alone.
    const SiteRun& two = sn2.back();
    ASSERT_EQ(two.files.size(), 2u);
    EXPECT_EQ(two.files[1].kind, "maps");
    EXPECT_EQ(two.files[1].set, std::nullopt);
    EXPECT_EQ(Read(first, "NO-SUCH", 0).size(), 0u);
}

TEST(SitePush, TextThatIsNotUtf8ArrivesSaneAndANameExactly) {
    SiteScene scene;
    SiteConnection bench(scene.Conninfo(scene.bench1));
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    // A lone 0xff cannot occur in UTF-8, and the 0xc3 that ends the model opens a two-byte
    // character that never comes. Both are expected back as U+FFFD, the bytes ef bf bd.
    SiteRun run = MakeRun(7, "SN\xff", 2);
    // The length is needed: without it the string would end at the zero byte, as "cut". With it
    // all 3 + 1 + 5 characters go in, and the zero byte, which PostgreSQL text cannot hold, comes
    // back as U+FFFD too.
    run.reason = std::string("cut\0short", 9);
    run.model = "GPS\xc3";
    // The literal is split because a hex escape takes in every hex digit that follows: joined, the
    // f of fw.bin would become part of the escape. The next name is split before its e for the
    // same reason, but that name is valid UTF-8.
    run.files[0].name = "/srv/fw/\xff\xfe"
                        "fw.bin";
    run.files[1].name = "/srv/fw/Gr\xc3\xb6\xc3\x9f"
                        "e.bin";
    ASSERT_EQ(PushRuns(bench, std::span(&run, 1), GenerousWait()), std::nullopt);

    const std::vector<SiteRun> runs = Read(bench, std::nullopt, 0);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].reason, "cut\xef\xbf\xbdshort");
    EXPECT_EQ(runs[0].model, "GPS\xef\xbf\xbd");
    EXPECT_EQ(runs[0].serial, "SN\xef\xbf\xbd");
    ASSERT_EQ(runs[0].files.size(), 2u);
    EXPECT_EQ(runs[0].files[0].name, run.files[0].name);
    EXPECT_EQ(runs[0].files[1].name, run.files[1].name);
    // A reader of the table sees text; the bytes are kept only where the name is no text.
    EXPECT_EQ(scene.Superuser("SELECT name, encode(name_bytes, 'hex') FROM run_files "
                              "ORDER BY position"),
              (Rows{{"/srv/fw/\xef\xbf\xbd\xef\xbf\xbd"
                     "fw.bin",
                     "2f7372762f66772ffffe66772e62696e"},
                    {run.files[1].name, std::nullopt}}));

    // A run that cannot be sent is said to be so, and nothing of its batch is sent.
    std::vector<SiteRun> bad{MakeRun(8), MakeRun(9), MakeRun(10)};
    // The bad value sits in the second run and then in the third, so a push that sent runs as it
    // checked them would leave run 8 behind. The count of 1 below is the run pushed at the start
    // of this test.
    bad[1].uuid = "not-a-uuid";
    EXPECT_EQ(PushRuns(bench, bad, GenerousWait()), "a run's id \"not-a-uuid\" is no UUID");
    bad[1] = MakeRun(9);
    bad[2].ended = "yesterday";
    EXPECT_EQ(PushRuns(bench, bad, GenerousWait()),
              "run " + bad[2].uuid + ": its end \"yesterday\" is no ISO 8601 time");
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 1);
    // An empty batch is no error, and neither it nor the two refusals drop the connection.
    EXPECT_EQ(PushRuns(bench, {}, GenerousWait()), std::nullopt);
    EXPECT_TRUE(bench.Connected());
}

TEST(SiteRights, ABenchMayReadAndInsertButNeverChangeOrNameTheSender) {
    SiteScene scene;
    SiteConnection bench(scene.Conninfo(scene.bench1));
    ASSERT_EQ(bench.Connect(GenerousWait()), std::nullopt);
    const SiteRun run = MakeRun(1);
    ASSERT_EQ(PushRuns(bench, std::span(&run, 1), GenerousWait()), std::nullopt);

    const auto rights = RightsOf(bench, GenerousWait());
    // The streamed text is evaluated only when the check fails, which is when the variant holds a
    // string; on success this std::get would throw.
    ASSERT_TRUE(std::holds_alternative<SiteRights>(rights)) << std::get<std::string>(rights);
    EXPECT_TRUE(std::get<SiteRights>(rights).read);
    EXPECT_TRUE(std::get<SiteRights>(rights).insert);
    EXPECT_FALSE(std::get<SiteRights>(rights).update);
    EXPECT_FALSE(std::get<SiteRights>(rights).remove);

    const auto exec = [&](const std::string& sql) { return bench.Exec(sql, {}, GenerousWait()); };
    // The closing parenthesis is left off here and in runColumns, so a case can end both lists as
    // they are or add one more column, sent_by, with its value.
    const std::string values =
        "('00000000-0000-4000-8000-000000000099', 'b', 'o', 'm', NULL, 'p', 'success', 0, '', "
        "now(), now(), 0";
    const auto denied = [](const std::string& table) {
        return "ERROR: permission denied for table " + table;
    };
    // No missing grant is behind this refusal: the last case inserts into run_files as the same
    // login, for a run inserted in the same transaction.
    const std::string notWithItsRun =
        "ERROR: a run's files are sent with the run, by the login that sends it";
    const std::string runColumns = "INSERT INTO runs (uuid, bench, operator, model, serial, port, "
                                   "outcome, exit_status, reason, started, ended, bytes_sent";
    struct Case {
        std::string sql;
        std::string error; // empty: allowed
    };
    // The cases share one connection and build on each other. The direct insert into runs comes
    // before the forged file, so that file is tried against both runs then on the site, at a
    // position clear of those already taken.
    const Case cases[] = {
        {"SELECT count(*) FROM runs", ""},
        {"SELECT count(*) FROM run_files", ""},
        {"SELECT count(*) FROM fwload_schema", ""},
        {"UPDATE runs SET outcome = 'failed'", denied("runs")},
        {"UPDATE run_files SET kind = 'x'", denied("run_files")},
        {"DELETE FROM runs", denied("runs")},
        {"DELETE FROM run_files", denied("run_files")},
        {"TRUNCATE runs CASCADE", denied("runs")},
        {"TRUNCATE run_files", denied("run_files")},
        {"INSERT INTO fwload_schema (version, name) VALUES (9, 'x')", denied("fwload_schema")},
        {runColumns + ", sent_by) VALUES " + values + ", 'someone else')", denied("runs")},
        {runColumns + ") VALUES " + values + ")", ""},
        // A run's files come with it: none added to a run already sent, its own or another's.
        {"INSERT INTO run_files (run_uuid, position, kind, name, bytes_sent) "
         "SELECT uuid, 99, 'firmware', 'forged.EFM', 0 FROM runs",
         notWithItsRun},
        {"BEGIN; " + runColumns +
             ") VALUES ('00000000-0000-4000-8000-000000000098', 'b', 'o', 'm', NULL, 'p', "
             "'success', 0, '', now(), now(), 0); "
             "INSERT INTO run_files (run_uuid, position, kind, name, bytes_sent) VALUES "
             "('00000000-0000-4000-8000-000000000098', 1, 'firmware', 'f.EFM', 0); COMMIT",
         ""},
    };
    // After a refusal the rollback ends any transaction still open, so the next case does not fail
    // just because this one did. Outside a transaction PostgreSQL answers it with no more than a
    // warning.
    for (const Case& c : cases) {
        const auto result = exec(c.sql);
        if (c.error.empty()) {
            EXPECT_TRUE(std::holds_alternative<SiteConnection::Rows>(result))
                << c.sql << ": " << std::get<std::string>(result);
        } else {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.sql;
            EXPECT_EQ(std::get<std::string>(result), c.error) << c.sql;
            (void)exec("ROLLBACK");
        }
    }
    // Run 1, the direct insert and the insert with its file make three runs; their files are 2 + 0
    // + 1.
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs"), 3);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM run_files"), 3);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs WHERE sent_by = '" + scene.bench1 + "'"), 3);
    EXPECT_EQ(scene.Count("SELECT count(*) FROM runs WHERE outcome = 'success'"), 3);

    // A reader reads and no more.
    scene.server.Superuser("CREATE ROLE " + scene.database +
                           "_reader LOGIN PASSWORD 'r' IN ROLE "
                           "fwload_reader");
    // Conninfo points at scene.pgpass, so the reader's password has to be in that file before it
    // connects.
    scene.server.WritePgpass(scene.pgpass, {{scene.database + "_reader", "r"}});
    SiteConnection reader(scene.Conninfo(scene.database + "_reader"));
    ASSERT_EQ(reader.Connect(GenerousWait()), std::nullopt);
    const auto readerRights = std::get<SiteRights>(RightsOf(reader, GenerousWait()));
    EXPECT_TRUE(readerRights.read);
    EXPECT_FALSE(readerRights.insert || readerRights.update || readerRights.remove);
    // Run 1 is already on the site, yet the push fails for the missing right instead of passing as
    // a duplicate.
    EXPECT_EQ(PushRuns(reader, std::span(&run, 1), GenerousWait()),
              "ERROR: permission denied for table runs");
}

} // namespace
