/*
 * Turns the runs into one JSON text and inserts them with a single SQL statement inside a
 * transaction. The whole batch is built and checked first, so a run that cannot be sent is refused
 * before the connection is used. Then come BEGIN, the schema version check, the insert and COMMIT,
 * with a rollback on a failure after BEGIN. The JSON keys are matched by name to the column lists
 * in the statement, so the two must change together.
 */
#include "site/site_push.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "site/site_schema.h"
#include "site/site_text.h"
#include "site/site_time.h"

namespace fwsite {
namespace {

// The batch arrives as one jsonb parameter. A run the site already holds inserts nothing,
// its files neither: only the runs inserted now bring files.
constexpr const char* PUSH = R"sql(
WITH batch AS (
    SELECT * FROM jsonb_to_recordset($1::jsonb) AS b(
        uuid uuid, bench text, operator text, model text, serial text, port text,
        outcome text, exit_status integer, reason text, started timestamptz,
        ended timestamptz, bytes_sent bigint, files jsonb)
), new_runs AS (
    INSERT INTO runs (uuid, bench, operator, model, serial, port, outcome, exit_status, reason,
                      started, ended, bytes_sent)
    SELECT uuid, bench, operator, model, serial, port, outcome, exit_status, reason, started,
           ended, bytes_sent
    FROM batch
    ON CONFLICT (uuid) DO NOTHING
    RETURNING uuid
), new_files AS (
    INSERT INTO run_files (run_uuid, position, kind, name, name_bytes, size, sha256, bytes_sent,
                           set_name, set_version, set_key_id)
    SELECT b.uuid, f.position, f.kind, f.name, decode(f.name_bytes, 'hex'), f.size, f.sha256,
           f.bytes_sent, f.set_name, f.set_version, f.set_key_id
    FROM batch b
    JOIN new_runs n ON n.uuid = b.uuid
    CROSS JOIN LATERAL jsonb_to_recordset(b.files) AS f(
        position integer, kind text, name text, name_bytes text, size bigint, sha256 text,
        bytes_sent bigint, set_name text, set_version text, set_key_id text)
    RETURNING 1
)
SELECT (SELECT count(*) FROM new_runs), (SELECT count(*) FROM new_files)
)sql";

// Clamps to the largest signed 64-bit value, as a bigint column takes no more: 9223372036854775808
// goes as 9223372036854775807 instead of turning negative.
std::int64_t Bigint(std::uint64_t value) {
    constexpr auto MOST = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > MOST ? MOST : value);
}

// No value becomes JSON null, which the statement stores as NULL; an empty string stays an empty
// string, so a reader can tell the two apart.
nlohmann::json TextOrNull(const std::optional<std::string>& text) {
    return text ? nlohmann::json(SiteText(*text)) : nlohmann::json();
}

nlohmann::json FileJson(const SiteFile& file, int position) {
    nlohmann::json json = nlohmann::json::object();
    json["position"] = position;
    json["kind"] = SiteText(file.kind);
    // SiteText's result holds no NUL byte, so a name of the bytes 61 00 differs from it and also
    // goes as the hex "6100". An unchanged name sends null there.
    const std::string name = SiteText(file.name);
    json["name"] = name;
    // The exact bytes of a name that is not text.
    json["name_bytes"] = name == file.name ? nlohmann::json() : nlohmann::json(HexOf(file.name));
    json["size"] = file.size ? nlohmann::json(Bigint(*file.size)) : nlohmann::json();
    json["sha256"] = TextOrNull(file.sha256);
    json["bytes_sent"] = Bigint(file.bytesSent);
    // The three set columns are null together when the file has no set; the reader takes a
    // set_name as the sign that there is one.
    json["set_name"] = TextOrNull(file.set ? std::optional(file.set->name) : std::nullopt);
    json["set_version"] = TextOrNull(file.set ? std::optional(file.set->version) : std::nullopt);
    json["set_key_id"] = TextOrNull(file.set ? std::optional(file.set->keyId) : std::nullopt);
    return json;
}

// The batch as the statement takes it, or why a run cannot be sent. A run given twice goes
// once (its files would collide).
std::variant<std::string, std::string> BatchJson(std::span<const SiteRun> runs) {
    nlohmann::json batch = nlohmann::json::array();
    std::set<std::string> seen;
    for (const SiteRun& run : runs) {
        const std::optional<std::string> uuid = SiteUuid(run.uuid);
        if (!uuid) {
            // Both alternatives are std::string, so only the index can tell the error (1) from the
            // batch (0).
            return std::variant<std::string, std::string>(
                std::in_place_index<1>, "a run's id \"" + SiteText(run.uuid) + "\" is no UUID");
        }
        const std::optional<std::string> started = SiteTime(run.started);
        const std::optional<std::string> ended = SiteTime(run.ended);
        // When both times are bad, the message names the start.
        if (!started || !ended) {
            return std::variant<std::string, std::string>(
                std::in_place_index<1>, "run " + *uuid + ": its " + (started ? "end" : "start") +
                                            " \"" + SiteText(started ? run.ended : run.started) +
                                            "\" is no ISO 8601 time");
        }
        // Keyed by what SiteUuid returned, not by the run's own spelling. If both went, the runs
        // insert would keep one row while the join still found the files of both, and two files at
        // position 1 would break run_files' primary key. A repeated run is skipped only after its
        // times were checked, so a bad one still refuses the batch.
        if (!seen.insert(*uuid).second) {
            continue;
        }
        nlohmann::json files = nlohmann::json::array();
        for (std::size_t i = 0; i < run.files.size(); ++i) {
            // Positions count from 1 in the order of run.files; they are half of the file's
            // primary key and the order the reader sorts by.
            files.push_back(FileJson(run.files[i], static_cast<int>(i) + 1));
        }
        nlohmann::json json = nlohmann::json::object();
        json["uuid"] = *uuid;
        json["bench"] = SiteText(run.bench);
        json["operator"] = SiteText(run.operatorName);
        json["model"] = SiteText(run.model);
        json["serial"] = TextOrNull(run.serial);
        json["port"] = SiteText(run.port);
        json["outcome"] = SiteText(run.outcome);
        json["exit_status"] = run.exitStatus;
        json["reason"] = SiteText(run.reason);
        json["started"] = *started;
        json["ended"] = *ended;
        json["bytes_sent"] = Bigint(run.bytesSent);
        json["files"] = std::move(files);
        batch.push_back(std::move(json));
    }
    // nlohmann's dump() throws on a string that is not valid UTF-8, so a new free-text field must
    // go through SiteText like the others.
    return std::variant<std::string, std::string>(std::in_place_index<0>, batch.dump());
}

// Pushing needs exactly this version, while reading also accepts a newer one. Version 1 against 2
// is "older" and advises --site-init; a newer one gets no such advice, because InitSite refuses it
// too.
std::optional<std::string> SchemaRefusal(int version) {
    if (version == SITE_SCHEMA_VERSION) {
        return std::nullopt;
    }
    if (version == 0) {
        return "the site has no schema: run fwload --site-init";
    }
    return "the site's schema is version " + std::to_string(version) +
           (version > SITE_SCHEMA_VERSION ? ", newer than this fwload's "
                                          : ", older than this fwload's ") +
           std::to_string(SITE_SCHEMA_VERSION) +
           (version > SITE_SCHEMA_VERSION ? "" : ": run fwload --site-init");
}

} // namespace

std::optional<std::string> PushRuns(SiteConnection& connection, std::span<const SiteRun> runs,
                                    const SiteWait& wait) {
    // Nothing to send counts as success, whatever the state of the connection.
    if (runs.empty()) {
        return std::nullopt;
    }
    const auto batch = BatchJson(runs);
    if (batch.index() == 1) {
        return std::get<1>(batch);
    }
    // Ends the open transaction so the connection can be used again, and returns the first error;
    // the result of ROLLBACK is dropped so it cannot hide that error.
    const auto failed = [&](std::string why) {
        if (connection.Connected()) {
            (void)connection.Exec("ROLLBACK", {}, wait);
        }
        return std::optional<std::string>(std::move(why));
    };
    // No transaction was opened when BEGIN fails, so there is nothing to roll back.
    if (auto begun = connection.Exec("BEGIN", {}, wait); begun.index() == 1) {
        return std::get<std::string>(begun);
    }
    const auto version = SiteSchemaVersion(connection, wait);
    if (const std::string* error = std::get_if<std::string>(&version)) {
        return failed(*error);
    }
    if (auto refused = SchemaRefusal(std::get<int>(version))) {
        return failed(*refused);
    }
    // The counts the statement returns are not looked at: runs the site already held are a success
    // too.
    if (auto pushed = connection.Exec(PUSH, {std::get<0>(batch)}, wait); pushed.index() == 1) {
        return failed(std::get<std::string>(pushed));
    }
    if (auto committed = connection.Exec("COMMIT", {}, wait); committed.index() == 1) {
        return failed(std::get<std::string>(committed));
    }
    return std::nullopt;
}

} // namespace fwsite
