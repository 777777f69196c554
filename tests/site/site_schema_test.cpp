// The site's schema as --site-init makes it: the tables and the group roles of the current
// version, a second run changing nothing, an older site brought up keeping its runs, and a
// newer one left alone; what each login may do to the records.
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "site/site_push.h"
#include "site/site_read.h"
#include "site/site_schema.h"
#include "site_scene.h"

namespace {

using namespace fwsite;
using namespace fwsite_test;

// The site as version 1 left it, before signed sets and senders: its tables, its roles and
// grants, and a run recorded then.
constexpr const char* VERSION_ONE_SITE = R"sql(
CREATE TABLE fwload_schema (version integer PRIMARY KEY, name text NOT NULL,
                            applied timestamptz NOT NULL DEFAULT now());
CREATE TABLE runs (uuid uuid PRIMARY KEY, bench text NOT NULL, operator text NOT NULL,
    model text NOT NULL, serial text, port text NOT NULL, outcome text NOT NULL,
    exit_status integer NOT NULL, reason text NOT NULL, started timestamptz NOT NULL,
    ended timestamptz NOT NULL, bytes_sent bigint NOT NULL,
    received timestamptz NOT NULL DEFAULT now());
CREATE INDEX runs_serial ON runs (serial);
CREATE TABLE run_files (run_uuid uuid NOT NULL REFERENCES runs (uuid),
    position integer NOT NULL, kind text NOT NULL, name text NOT NULL, name_bytes bytea,
    size bigint, sha256 text, bytes_sent bigint NOT NULL, PRIMARY KEY (run_uuid, position));
DO $$ BEGIN
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'fwload_bench') THEN
        CREATE ROLE fwload_bench NOLOGIN; END IF;
    IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'fwload_reader') THEN
        CREATE ROLE fwload_reader NOLOGIN; END IF;
END $$;
GRANT SELECT ON fwload_schema, runs, run_files TO fwload_bench, fwload_reader;
GRANT INSERT ON runs, run_files TO fwload_bench;
INSERT INTO fwload_schema (version, name) VALUES (1, 'runs and their files');
INSERT INTO runs VALUES ('11111111-1111-4111-8111-111111111111', 'bench-1', 'bob', 'GPS-18x',
    'OLD1', '/dev/ttyUSB1', 'success', 0, '', '2026-05-01T08:00:00Z', '2026-05-01T08:01:00Z',
    77, '2026-05-01T08:02:00Z');
INSERT INTO run_files VALUES ('11111111-1111-4111-8111-111111111111', 1, 'firmware',
    'old.bin', NULL, 77, 'ab', 77);
)sql";

// Gives the versions this init applied, in order. An empty list means there was nothing to do, so
// a failure returns -1 instead, which matches no expected list.
std::vector<int> Applied(SiteConnection& connection) {
    auto applied = InitSite(connection, GenerousWait());
    if (const auto* error = std::get_if<std::string>(&applied)) {
        ADD_FAILURE() << *error;
        return {-1};
    }
    return std::get<std::vector<int>>(applied);
}

// Starts from FreshDatabase and not from a SiteScene, whose constructor would already have applied
// the schema. The version lists and messages here are written out for version 2, so a new
// migration means changing them along with SITE_SCHEMA_VERSION.
TEST(SiteSchema, InitMakesTheCurrentSchemaOnceAndRefusesANewerOne) {
    PrivatePostgres& server = TestServer();
    const std::string database = FreshDatabase();
    const auto superuser = [&](const std::string& sql) { return server.Superuser(sql, database); };
    SiteConnection admin(server.SuperuserConninfo(database));
    ASSERT_EQ(admin.Connect(GenerousWait()), std::nullopt);
    // A database without the schema table is version 0 and no error, while asking for rights there
    // is one.
    EXPECT_EQ(std::get<int>(SiteSchemaVersion(admin, GenerousWait())), 0);
    EXPECT_EQ(std::get<std::string>(RightsOf(admin, GenerousWait())),
              "the site has no schema: run fwload --site-init");

    EXPECT_EQ(Applied(admin), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::get<int>(SiteSchemaVersion(admin, GenerousWait())), SITE_SCHEMA_VERSION);
    EXPECT_EQ(
        superuser("SELECT version, name FROM fwload_schema ORDER BY version"),
        (Rows{{"1", "runs and their files"}, {"2", "signed sets and the sender of each run"}}));
    // Roles belong to the whole server and not to a database, so they may be left from an earlier
    // test. The result is the same either way, and the scenes' logins, such as site1_bench1, do
    // not match the pattern.
    EXPECT_EQ(superuser("SELECT rolname, rolcanlogin FROM pg_roles "
                        "WHERE rolname LIKE 'fwload_%' ORDER BY rolname"),
              (Rows{{"fwload_bench", "f"}, {"fwload_reader", "f"}}));
    // Each migration is the site's record of what it applied.
    ASSERT_EQ(SiteMigrations().size(), static_cast<std::size_t>(SITE_SCHEMA_VERSION));
    // Versions run from 1 without a gap, so the migration at index i is version i + 1.
    for (std::size_t i = 0; i < SiteMigrations().size(); ++i) {
        EXPECT_EQ(SiteMigrations()[i].version, static_cast<int>(i) + 1);
    }

    // A second init finds version 2 and applies nothing; the count shows that no row was recorded
    // twice.
    EXPECT_EQ(Applied(admin), std::vector<int>{});
    EXPECT_EQ(superuser("SELECT count(*) FROM fwload_schema"), (Rows{{"2"}}));

    // The admin may do anything; the doctor warns of such a login.
    const auto rights = std::get<SiteRights>(RightsOf(admin, GenerousWait()));
    EXPECT_TRUE(rights.read && rights.insert && rights.update && rights.remove);

    // A site a newer fwload made is neither migrated nor pushed to.
    superuser("INSERT INTO fwload_schema (version, name) VALUES (3, 'from the future')");
    const std::string newer = "the site's schema is version 3, newer than this fwload's 2";
    EXPECT_EQ(std::get<std::string>(InitSite(admin, GenerousWait())), newer);
    const SiteRun run = MakeRun(1);
    // The superuser holds every right, as checked above, so only the version can be the reason for
    // this refusal. The connection stays up after it.
    EXPECT_EQ(PushRuns(admin, std::span(&run, 1), GenerousWait()), newer);
    EXPECT_EQ(superuser("SELECT count(*) FROM runs"), (Rows{{"0"}}));
    EXPECT_TRUE(admin.Connected());
}

// Without the holder the two inits might simply run one after the other and prove nothing. Its
// lock stops both at their first look at the schema table, and its rollback lets them race from
// there.
TEST(SiteSchema, TwoInitsAtOnceMakeTheSchemaOnce) {
    PrivatePostgres& server = TestServer();
    const std::string database = FreshDatabase();
    SiteConnection first(server.SuperuserConninfo(database));
    SiteConnection second(server.SuperuserConninfo(database));
    ASSERT_EQ(first.Connect(GenerousWait()), std::nullopt);
    ASSERT_EQ(second.Connect(GenerousWait()), std::nullopt);
    // Both held at the same point, reading the schema's version, until let go together.
    SiteConnection holder(server.SuperuserConninfo(database));
    ASSERT_EQ(holder.Connect(GenerousWait()), std::nullopt);
    // The table is created and committed first, so the other sessions can see it; being empty, it
    // still leaves every migration to be applied. ACCESS EXCLUSIVE is the mode that blocks even a
    // plain SELECT, so an init cannot get past reading the version.
    for (const char* sql :
         {"CREATE TABLE fwload_schema (version integer PRIMARY KEY, name text NOT NULL, "
          "applied timestamptz NOT NULL DEFAULT now())",
          "BEGIN; LOCK TABLE fwload_schema IN ACCESS EXCLUSIVE MODE"}) {
        ASSERT_TRUE(
            std::holds_alternative<SiteConnection::Rows>(holder.Exec(sql, {}, GenerousWait())))
            << sql;
    }
    // Each thread writes its own element and uses its own connection, and the results are read
    // only after both joins, so no lock is needed.
    std::variant<std::vector<int>, std::string> results[2];
    std::thread one([&] { results[0] = InitSite(first, GenerousWait()); });
    std::thread two([&] { results[1] = InitSite(second, GenerousWait()); });
    // The server is shared with other tests, so waiting sessions are counted for this database
    // alone. The query does not touch the locked table and so is not held up itself.
    const bool bothWait = WaitUntil([&] {
        return server.Superuser("SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                database + "' AND wait_event_type = 'Lock'") == Rows{{"2"}};
    });
    (void)holder.Exec("ROLLBACK", {}, GenerousWait());
    // Both threads are joined before the wait's outcome is asserted: an assert that left the test
    // with a thread still joinable would end the whole process.
    one.join();
    two.join();
    ASSERT_TRUE(bothWait);
    std::vector<std::vector<int>> applied;
    for (const auto& result : results) {
        ASSERT_TRUE(std::holds_alternative<std::vector<int>>(result))
            << std::get<std::string>(result);
        applied.push_back(std::get<std::vector<int>>(result));
    }
    // Either init may win, so the lists are sorted and the empty one comes first. One init did
    // both steps and the other found them done; two full lists or an error would mean they got in
    // each other's way.
    std::sort(applied.begin(), applied.end());
    EXPECT_EQ(applied, (std::vector<std::vector<int>>{{}, {1, 2}}));
}

// Builds a version 1 site by hand, sees it refused, migrates it and reads it back with one new run
// beside the old one.
TEST(SiteSchema, AVersionOneSiteIsMigratedKeepingItsRuns) {
    PrivatePostgres& server = TestServer();
    const std::string database = FreshDatabase();
    const auto superuser = [&](const std::string& sql) { return server.Superuser(sql, database); };
    SiteConnection old(server.SuperuserConninfo(database));
    ASSERT_EQ(old.Connect(GenerousWait()), std::nullopt);
    // The whole script goes in one call, which works because it has no parameters. It creates the
    // roles only if they are missing, since another test on this server may have made them.
    ASSERT_TRUE(std::holds_alternative<SiteConnection::Rows>(
        old.Exec(VERSION_ONE_SITE, {}, GenerousWait())));

    // Not pushed to nor read before it is brought up to date.
    const SiteRun run = MakeRun(2);
    const std::string older =
        "the site's schema is version 1, older than this fwload's 2: run fwload --site-init";
    // Push and read give the same refusal, and the run refused here is the one that goes through
    // after the migration.
    EXPECT_EQ(PushRuns(old, std::span(&run, 1), GenerousWait()), older);
    EXPECT_EQ(std::get<std::string>(ReadSiteRuns(old, std::nullopt, 0, GenerousWait())), older);

    // Only the missing step is applied; version 1 is taken from the site's own record and not run
    // again.
    EXPECT_EQ(Applied(old), std::vector<int>{2});
    ASSERT_EQ(PushRuns(old, std::span(&run, 1), GenerousWait()), std::nullopt);
    const auto read = ReadSiteRuns(old, std::nullopt, 0, GenerousWait());
    ASSERT_TRUE(std::holds_alternative<std::vector<SiteRun>>(read)) << std::get<std::string>(read);
    const auto& runs = std::get<std::vector<SiteRun>>(read);
    ASSERT_EQ(runs.size(), 2u);
    // Newest first: the old run second, as version 1 recorded it, with no sender known.
    EXPECT_EQ(runs[0].uuid, run.uuid);
    // This connection is the superuser's, so the sender is that login's name.
    EXPECT_EQ(runs[0].sentBy, "postgres");
    const SiteRun& kept = runs[1];
    EXPECT_EQ(kept.uuid, "11111111-1111-4111-8111-111111111111");
    EXPECT_EQ(kept.bench, "bench-1");
    EXPECT_EQ(kept.serial, "OLD1");
    EXPECT_EQ(kept.started, "2026-05-01T08:00:00.000Z");
    EXPECT_EQ(kept.received, "2026-05-01T08:02:00.000Z");
    // Version 1 had no column for a sender, so the migration has none to fill in and the run reads
    // back with an empty one.
    EXPECT_EQ(kept.sentBy, "");
    ASSERT_EQ(kept.files.size(), 1u);
    EXPECT_EQ(kept.files[0].name, "old.bin");
    EXPECT_EQ(kept.files[0].set, std::nullopt);
    // The benches lost the right to name the sender in the migration.
    EXPECT_EQ(superuser("SELECT has_column_privilege('fwload_bench', 'runs', 'sent_by', "
                        "'INSERT'), has_column_privilege('fwload_bench', 'runs', "
                        "'uuid', 'INSERT')"),
              (Rows{{"f", "t"}}));
}

} // namespace
