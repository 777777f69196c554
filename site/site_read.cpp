/*
 * Reads runs with one query and rebuilds the records from its text columns. ReadSiteRuns checks
 * the schema version, binds the serial and the limit as parameters, and hands each row to RunOf,
 * which decodes it by column position and passes the elements of the JSON array in the last column
 * to FileOf. A row that cannot be decoded fails the whole read, so a caller does not get a
 * shortened list without knowing.
 */
#include "site/site_read.h"

#include <charconv>
#include <nlohmann/json.hpp>

#include "site/site_schema.h"
#include "site/site_text.h"

namespace fwsite {
namespace {

// A run's files come as one jsonb array, in their order; times in UTC as the runs give them.
constexpr const char* READ = R"sql(
SELECT r.uuid, r.bench, r.operator, r.model, r.serial, r.port, r.outcome, r.exit_status,
       r.reason,
       to_char(r.started AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       to_char(r.ended AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       r.bytes_sent, r.sent_by,
       to_char(r.received AT TIME ZONE 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"'),
       coalesce((SELECT jsonb_agg(jsonb_build_object(
                            'kind', f.kind, 'name', f.name,
                            'name_bytes', encode(f.name_bytes, 'hex'), 'size', f.size,
                            'sha256', f.sha256, 'bytes_sent', f.bytes_sent,
                            'set_name', f.set_name, 'set_version', f.set_version,
                            'set_key_id', f.set_key_id) ORDER BY f.position)
                 FROM run_files f WHERE f.run_uuid = r.uuid), '[]')
FROM runs r
WHERE $1::text IS NULL OR r.serial = $1::text
ORDER BY r.started DESC, r.received DESC, r.uuid
LIMIT $2::bigint
)sql";

// The number of columns READ selects. RunOf uses the fixed indexes 0 to 14, so a column added to
// the query changes this count, and one put in the middle shifts the indexes after it.
constexpr std::size_t COLUMNS = 15;

// NULL, text that does not start with a digit and a number too large all give 0, since from_chars
// leaves the value untouched on failure.
std::uint64_t Unsigned(const std::optional<std::string>& text) {
    std::uint64_t value = 0;
    if (text) {
        std::from_chars(text->data(), text->data() + text->size(), value);
    }
    return value;
}

// A missing key, a JSON null (how SQL's NULL arrives here) and a value of another type all give
// none.
std::optional<std::string> OptionalText(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

std::optional<std::uint64_t> OptionalUnsigned(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    // The sign is tested on the signed value before the unsigned one is taken; otherwise -1 would
    // come back as 18446744073709551615.
    if (found == object.end() || !found->is_number_integer() || found->get<std::int64_t>() < 0) {
        return std::nullopt;
    }
    return found->get<std::uint64_t>();
}

SiteFile FileOf(const nlohmann::json& json) {
    SiteFile file;
    file.kind = OptionalText(json, "kind").value_or("");
    // The name's own bytes when it is not text.
    const std::optional<std::string> bytes = OptionalText(json, "name_bytes");
    // The hex wins over the readable name, in which bytes may have been replaced: "6100" gives
    // back the letter a and a NUL byte.
    file.name = bytes ? BytesOfHex(*bytes) : OptionalText(json, "name").value_or("");
    file.size = OptionalUnsigned(json, "size");
    file.sha256 = OptionalText(json, "sha256");
    file.bytesSent = OptionalUnsigned(json, "bytes_sent").value_or(0);
    // The name alone decides whether there is a set; a missing version or key id becomes empty.
    if (auto name = OptionalText(json, "set_name")) {
        file.set = SiteSet{*name, OptionalText(json, "set_version").value_or(""),
                           OptionalText(json, "set_key_id").value_or("")};
    }
    return file;
}

std::optional<SiteRun> RunOf(const std::vector<std::optional<std::string>>& row) {
    if (row.size() != COLUMNS) {
        return std::nullopt;
    }
    // NULL reads as an empty string here; the serial is taken straight from the row instead, to
    // keep "none" apart from "empty".
    const auto text = [&](std::size_t column) { return row[column].value_or(""); };
    SiteRun run;
    run.uuid = text(0);
    run.bench = text(1);
    run.operatorName = text(2);
    run.model = text(3);
    run.serial = row[4];
    run.port = text(5);
    run.outcome = text(6);
    const std::string status = text(7);
    std::from_chars(status.data(), status.data() + status.size(), run.exitStatus);
    run.reason = text(8);
    run.started = text(9);
    run.ended = text(10);
    run.bytesSent = Unsigned(row[11]);
    run.sentBy = text(12);
    run.received = text(13);
    // With exceptions off, text that is not JSON gives a discarded value, which is no array and so
    // fails the row. A run without files passes, as the query turns its NULL into '[]'.
    const nlohmann::json files = nlohmann::json::parse(text(14), nullptr, false);
    if (!files.is_array()) {
        return std::nullopt;
    }
    for (const nlohmann::json& file : files) {
        if (file.is_object()) {
            run.files.push_back(FileOf(file));
        }
    }
    return run;
}

} // namespace

std::variant<std::vector<SiteRun>, std::string>
ReadSiteRuns(SiteConnection& connection, const std::optional<std::string>& serial, int limit,
             const SiteWait& wait) {
    const auto version = SiteSchemaVersion(connection, wait);
    if (const std::string* error = std::get_if<std::string>(&version)) {
        return *error;
    }
    // Tested before the older versions, as 0 would pass for one of them and get a less fitting
    // message.
    if (std::get<int>(version) == 0) {
        return std::string("the site has no schema: run fwload --site-init");
    }
    // A newer schema keeps what this fwload reads; an older one lacks some of it.
    if (std::get<int>(version) < SITE_SCHEMA_VERSION) {
        return "the site's schema is version " + std::to_string(std::get<int>(version)) +
               ", older than this fwload's " + std::to_string(SITE_SCHEMA_VERSION) +
               ": run fwload --site-init";
    }
    // The serial goes through SiteText as it did when pushed, so both sides compare the same form.
    // None is sent as NULL, which the query takes as every serial; an empty serial matches only
    // empty ones.
    const std::optional<std::string> filter =
        serial ? std::optional<std::string>(SiteText(*serial)) : std::nullopt;
    // LIMIT NULL means no limit, so 0 and negative numbers read all the runs.
    const std::optional<std::string> most =
        limit > 0 ? std::optional<std::string>(std::to_string(limit)) : std::nullopt;
    const auto read = connection.Exec(READ, {filter, most}, wait);
    if (const std::string* error = std::get_if<std::string>(&read)) {
        return *error;
    }
    std::vector<SiteRun> runs;
    for (const auto& row : std::get<SiteConnection::Rows>(read).rows) {
        std::optional<SiteRun> run = RunOf(row);
        if (!run) {
            return std::string("the site's runs cannot be read");
        }
        runs.push_back(std::move(*run));
    }
    return runs;
}

} // namespace fwsite
