/*
 * Creates and upgrades the site's tables and roles, and tells which version a database has and
 * what the login may do there. InitSite works in one transaction: the lock, the version table, the
 * roles, then each migration newer than the recorded version together with its row in
 * fwload_schema. SiteSchemaVersion reads the highest of those rows, and pushing and reading call
 * it before they touch the tables. The statements name the tables without a schema, so the
 * session's search path decides where they are made and found.
 */
#include "site/site_schema.h"

#include <array>

namespace fwsite {
namespace {

// Any fixed number ("sfwload" read as one): the one lock every fwload --site-init takes,
// whichever its version.
constexpr const char* SCHEMA_LOCK = "32482285428105572";

// Made before any migration: the record of which were applied.
constexpr const char* SCHEMA_TABLE = R"sql(
CREATE TABLE IF NOT EXISTS fwload_schema (
    version integer PRIMARY KEY,
    name text NOT NULL,
    applied timestamptz NOT NULL DEFAULT now()
)
)sql";

// Roles belong to the cluster: another database's --site-init may have made them already,
// or be making them now (the advisory lock is the database's alone).
constexpr const char* GROUP_ROLES = R"sql(
DO $$
BEGIN
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'fwload_bench') THEN
        BEGIN
            CREATE ROLE fwload_bench NOLOGIN;
        EXCEPTION WHEN duplicate_object OR unique_violation THEN
            NULL;
        END;
    END IF;
    IF NOT EXISTS (SELECT FROM pg_catalog.pg_roles WHERE rolname = 'fwload_reader') THEN
        BEGIN
            CREATE ROLE fwload_reader NOLOGIN;
        EXCEPTION WHEN duplicate_object OR unique_violation THEN
            NULL;
        END;
    END IF;
END
$$
)sql";

// Runs after SCHEMA_TABLE and GROUP_ROLES, since its grants name the table and the roles those
// make. The primary key on uuid is what lets a push skip a run already held. InitSite does not
// repeat a version that is recorded, so an edit to this text reaches only sites made afterwards; a
// change for existing sites needs a new migration.
constexpr const char* RUNS_AND_FILES = R"sql(
CREATE TABLE runs (
    uuid uuid PRIMARY KEY,
    bench text NOT NULL,
    operator text NOT NULL,
    model text NOT NULL,
    serial text,
    port text NOT NULL,
    outcome text NOT NULL,
    exit_status integer NOT NULL,
    reason text NOT NULL,
    started timestamptz NOT NULL,
    ended timestamptz NOT NULL,
    bytes_sent bigint NOT NULL,
    received timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX runs_serial ON runs (serial);
CREATE TABLE run_files (
    run_uuid uuid NOT NULL REFERENCES runs (uuid),
    position integer NOT NULL,
    kind text NOT NULL,
    name text NOT NULL,
    name_bytes bytea,
    size bigint,
    sha256 text,
    bytes_sent bigint NOT NULL,
    PRIMARY KEY (run_uuid, position)
);
REVOKE ALL ON fwload_schema, runs, run_files FROM PUBLIC;
GRANT SELECT ON fwload_schema, runs, run_files TO fwload_bench, fwload_reader;
GRANT INSERT ON runs, run_files TO fwload_bench;
REVOKE UPDATE, DELETE, TRUNCATE ON fwload_schema, runs, run_files FROM fwload_bench, fwload_reader;
)sql";

// The runs already there were sent before the site kept who sent them: an empty sender.
// A bench may insert every column of a run but its sender, which the server sets.
constexpr const char* SETS_AND_SENDER = R"sql(
ALTER TABLE run_files
    ADD COLUMN set_name text,
    ADD COLUMN set_version text,
    ADD COLUMN set_key_id text;
ALTER TABLE runs ADD COLUMN sent_by text NOT NULL DEFAULT '';
ALTER TABLE runs ALTER COLUMN sent_by SET DEFAULT session_user;
REVOKE INSERT ON runs FROM fwload_bench;
GRANT INSERT (uuid, bench, operator, model, serial, port, outcome, exit_status, reason, started,
              ended, bytes_sent) ON runs TO fwload_bench;
REVOKE UPDATE, DELETE, TRUNCATE ON fwload_schema, runs, run_files FROM fwload_bench, fwload_reader;
-- A run's files are part of its record: a bench may send them only with the run, in the
-- transaction that inserts it (received is that transaction's now(), and no bench may set
-- it), as the login that sends it; never add files to a run already kept. Checked after
-- the statement's rows are in, so a run and its files sent in one statement pass. The
-- runs table is named by the trigger's own schema, never looked up along a search path a
-- session may change.
CREATE FUNCTION fwload_files_come_with_their_run() RETURNS trigger LANGUAGE plpgsql
    SET search_path = pg_catalog, pg_temp AS $$
DECLARE
    with_its_run boolean;
BEGIN
    EXECUTE format('SELECT EXISTS (SELECT FROM %I.runs WHERE uuid = $1'
                   ' AND sent_by = session_user AND received = now())', TG_TABLE_SCHEMA)
        INTO with_its_run USING NEW.run_uuid;
    IF NOT with_its_run THEN
        RAISE EXCEPTION 'a run''s files are sent with the run, by the login that sends it'
            USING ERRCODE = 'insufficient_privilege';
    END IF;
    RETURN NULL;
END
$$;
CREATE TRIGGER files_come_with_their_run AFTER INSERT ON run_files
    FOR EACH ROW EXECUTE FUNCTION fwload_files_come_with_their_run();
)sql";

// The array's size is SITE_SCHEMA_VERSION, so raise that constant together with adding an entry
// here. One entry too many does not compile; one too few leaves a zeroed entry, which InitSite
// passes over as version 0. Keep the versions ascending, as InitSite applies them in this order.
constexpr std::array<SiteMigration, SITE_SCHEMA_VERSION> MIGRATIONS{{
    {1, "runs and their files", RUNS_AND_FILES},
    {2, "signed sets and the sender of each run", SETS_AND_SENDER},
}};

// The error, or null on success. It points into the result, so it must not outlive it.
template <typename T> const std::string* ErrorOf(const std::variant<T, std::string>& result) {
    return std::get_if<std::string>(&result);
}

// Leaves the transaction undone when the connection still stands (a lost one is undone by
// the server).
void RollBack(SiteConnection& connection, const SiteWait& wait) {
    if (connection.Connected()) {
        (void)connection.Exec("ROLLBACK", {}, wait);
    }
}

// None stands both for an answer that is not one row of one column and for a single NULL.
std::optional<std::string> SingleValue(const SiteConnection::Rows& rows) {
    if (rows.rows.size() != 1 || rows.rows[0].size() != 1) {
        return std::nullopt;
    }
    return rows.rows[0][0];
}

} // namespace

// The span refers to a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const SiteMigration> SiteMigrations() {
    return MIGRATIONS;
}

std::variant<int, std::string> SiteSchemaVersion(SiteConnection& connection, const SiteWait& wait) {
    // to_regclass gives NULL for a missing table where a plain SELECT would raise an error. That
    // matters because PushRuns and InitSite call this inside a transaction, and PostgreSQL refuses
    // further statements in a transaction after an error.
    const auto exists =
        connection.Exec("SELECT to_regclass('fwload_schema') IS NOT NULL", {}, wait);
    if (const std::string* error = ErrorOf(exists)) {
        return *error;
    }
    // PostgreSQL writes a true boolean as "t" in text form.
    if (SingleValue(std::get<SiteConnection::Rows>(exists)) != "t") {
        return 0;
    }
    // An empty table gives 0 rather than NULL. InitSite meets this on a new site, where it has
    // just created the table and recorded nothing yet.
    const auto version =
        connection.Exec("SELECT coalesce(max(version), 0) FROM fwload_schema", {}, wait);
    if (const std::string* error = ErrorOf(version)) {
        return *error;
    }
    const std::optional<std::string> value = SingleValue(std::get<SiteConnection::Rows>(version));
    if (!value) {
        return std::string("the site's schema version cannot be read");
    }
    // The column is an integer, so its value fits an int.
    return std::stoi(*value);
}

std::variant<std::vector<int>, std::string> InitSite(SiteConnection& connection,
                                                     const SiteWait& wait) {
    const auto failed = [&](const std::string& why) -> std::variant<std::vector<int>, std::string> {
        RollBack(connection, wait);
        return why;
    };
    // The order matters. The lock lasts until its transaction ends, so BEGIN comes first and no
    // unlock is needed. It is taken before the table is made, because two sessions running CREATE
    // TABLE IF NOT EXISTS at the same moment can still collide.
    for (const auto& [sql, params] :
         std::initializer_list<std::pair<const char*, std::vector<std::optional<std::string>>>>{
             {"BEGIN", {}},
             // Two --site-init at once: the second finds the first's work done.
             {"SELECT pg_advisory_xact_lock($1::bigint)", {SCHEMA_LOCK}},
             {SCHEMA_TABLE, {}},
             {GROUP_ROLES, {}}}) {
        const auto done = connection.Exec(sql, params, wait);
        if (const std::string* error = ErrorOf(done)) {
            return failed(*error);
        }
    }
    // Read only once the lock is held, so that the versions a concurrent --site-init has just
    // committed are counted and not applied again.
    const auto version = SiteSchemaVersion(connection, wait);
    if (const std::string* error = ErrorOf(version)) {
        return failed(*error);
    }
    const int current = std::get<int>(version);
    // There is no way down to an older version. The refusal also undoes the table and roles made
    // above, as PostgreSQL creates both within the transaction.
    if (current > SITE_SCHEMA_VERSION) {
        return failed("the site's schema is version " + std::to_string(current) +
                      ", newer than this fwload's " + std::to_string(SITE_SCHEMA_VERSION));
    }
    std::vector<int> applied;
    for (const SiteMigration& migration : SiteMigrations()) {
        // A new site (0) gets versions 1 and 2, a site at 1 gets only 2, and a site at 2 gets none
        // and an empty list is returned.
        if (migration.version <= current) {
            continue;
        }
        // Sent without parameters, because a migration holds several statements and these are
        // accepted only in that form.
        const auto done = connection.Exec(migration.sql, {}, wait);
        // The version is recorded only when its migration went through; otherwise the migration's
        // own error is carried on, so the one check below covers both steps.
        const auto recorded =
            ErrorOf(done) != nullptr
                ? done
                : connection.Exec("INSERT INTO fwload_schema (version, name) VALUES ($1, $2)",
                                  {std::to_string(migration.version), migration.name}, wait);
        if (const std::string* error = ErrorOf(recorded)) {
            return failed("the site's schema version " + std::to_string(migration.version) + " (" +
                          migration.name + ") could not be made: " + *error);
        }
        applied.push_back(migration.version);
    }
    // The versions are returned only after this succeeds: a failure at any step undoes all the
    // migrations of this call, not just the last.
    const auto committed = connection.Exec("COMMIT", {}, wait);
    if (const std::string* error = ErrorOf(committed)) {
        return failed(*error);
    }
    return applied;
}

// Reading and inserting need the right on both tables, while for update and remove one table is
// enough, and TRUNCATE counts as remove. Inserting is asked per column: since version 2
// fwload_bench may insert only the listed columns of runs, and a question about the whole table
// would answer no.
std::variant<SiteRights, std::string> RightsOf(SiteConnection& connection, const SiteWait& wait) {
    // A relation that is not there gives NULL rather than an error.
    const auto rights = connection.Exec(R"sql(
WITH t(runs, files) AS (SELECT to_regclass('runs'), to_regclass('run_files'))
SELECT runs IS NOT NULL AND files IS NOT NULL,
       has_table_privilege(runs, 'SELECT') AND has_table_privilege(files, 'SELECT'),
       has_any_column_privilege(runs, 'INSERT') AND has_any_column_privilege(files, 'INSERT'),
       has_any_column_privilege(runs, 'UPDATE') OR has_any_column_privilege(files, 'UPDATE'),
       has_table_privilege(runs, 'DELETE') OR has_table_privilege(files, 'DELETE')
           OR has_table_privilege(runs, 'TRUNCATE') OR has_table_privilege(files, 'TRUNCATE')
FROM t
)sql",
                                        {}, wait);
    if (const std::string* error = ErrorOf(rights)) {
        return *error;
    }
    const auto& rows = std::get<SiteConnection::Rows>(rights).rows;
    if (rows.size() != 1 || rows[0].size() != 5) {
        return std::string("the site's rights cannot be read");
    }
    // Checked before the rights, which say nothing useful when a table is missing.
    if (rows[0][0] != "t") {
        return std::string("the site has no schema: run fwload --site-init");
    }
    // NULL counts as not granted. Columns 1 to 4 follow the order of SiteRights' fields: read,
    // insert, update, remove.
    const auto granted = [&](std::size_t column) { return rows[0][column] == "t"; };
    return SiteRights{granted(1), granted(2), granted(3), granted(4)};
}

} // namespace fwsite
