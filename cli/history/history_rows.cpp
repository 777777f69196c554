/*
 * Turns stored runs back into HistoryRecord values, letting the SQL absorb the differences between
 * layouts: a column an older layout lacks is selected as NULL, so the same column numbers serve
 * every layout. ReadRecords steps through one query for the runs and, for each run, runs a second
 * prepared query again with that run's id to collect its files. The column numbers in RecordOfRow
 * and FileOfRow follow the order of the SELECT lists, so the two must change together.
 */
#include "cli/history/history_rows.h"

#include <sqlite3.h>
#include <string>

#include "cli/history/history_sqlite.h"

namespace fwcli {
namespace {

// Before layout 4 no run had a UUID, bench or operator. ?1: the limit; ?2, when chosen by
// serial number: the serial.
std::string RunsQuery(int layout, RunSelection selection, bool bySerial) {
    std::string query = "SELECT id, started, ended, port, model, usb_vendor, usb_product,"
                        " usb_serial, outcome, exit_status, failure,";
    // The NULLs hold places 11 to 13, so RecordOfRow need not know the layout: it reads them as
    // empty strings.
    query += layout < 4 ? " NULL, NULL, NULL" : " uuid, bench, operator";
    // The selected names are unqualified: a site_outbox column of the same name as one of them
    // would make the join ambiguous and the prepare fail.
    query += selection == RunSelection::WaitingOldestFirst
                 ? " FROM site_outbox JOIN runs ON runs.id = site_outbox.run_id"
                 : " FROM runs";
    // A run whose serial is NULL never matches, since NULL equals nothing in SQL.
    if (bySerial) {
        query += " WHERE usb_serial = ?2";
    }
    query += selection == RunSelection::WaitingOldestFirst ? " ORDER BY site_outbox.run_id"
                                                           : " ORDER BY id DESC";
    return query + " LIMIT ?1";
}

// Layout 1 has no path_bytes: its paths are the bytes they were. Before layout 3 no file
// had a set.
const char* FilesQuery(int layout) {
    return layout == 1   ? "SELECT kind, path, size, sha256, bytes_sent, NULL,"
                           " NULL, NULL, NULL"
                           " FROM files WHERE run_id = ?1 ORDER BY rowid"
           : layout == 2 ? "SELECT kind, path, size, sha256, bytes_sent, path_bytes,"
                           " NULL, NULL, NULL"
                           " FROM files WHERE run_id = ?1 ORDER BY rowid"
                         : "SELECT kind, path, size, sha256, bytes_sent, path_bytes,"
                           " set_name, set_version, set_key_id"
                           " FROM files WHERE run_id = ?1 ORDER BY rowid";
}

// A name that belongs to no kind gives FIRMWARE, so the row is still returned and its kind stays a
// valid index.
int KindOfName(const std::string& name) {
    for (int kind = 0; kind < KIND_COUNT; ++kind) {
        if (name == KindOption(static_cast<Kind>(kind))) {
            return kind;
        }
    }
    return FIRMWARE;
}

HistoryRecord RecordOfRow(const Statement& runs) {
    HistoryRecord r;
    r.id = sqlite3_column_int64(runs.get(), 0);
    r.started = runs.Text(1);
    r.ended = runs.Text(2);
    r.port = runs.Text(3);
    r.model = runs.Text(4);
    r.usbVendor = runs.MaybeText(5);
    r.usbProduct = runs.MaybeText(6);
    r.usbSerial = runs.MaybeText(7);
    r.outcome = runs.Text(8);
    r.status = sqlite3_column_int(runs.get(), 9);
    r.reason = runs.Text(10);
    r.uuid = runs.Text(11);
    r.bench = runs.Text(12);
    r.operatorName = runs.Text(13);
    return r;
}

HistoryFile FileOfRow(const Statement& files) {
    HistoryFile f;
    f.kind = static_cast<Kind>(KindOfName(files.Text(0)));
    f.path = files.Path(1, 5);
    // SQLite reads a NULL integer as 0, so the type is tested first: a size of 0 stays distinct
    // from an unknown one.
    if (sqlite3_column_type(files.get(), 2) != SQLITE_NULL) {
        f.size = static_cast<std::uint64_t>(sqlite3_column_int64(files.get(), 2));
    }
    f.sha256 = files.MaybeText(3);
    f.bytesSent = static_cast<std::uint64_t>(sqlite3_column_int64(files.get(), 4));
    // The set's name alone decides whether there is a set; a NULL version or key id beside it
    // becomes an empty string.
    if (sqlite3_column_type(files.get(), 6) != SQLITE_NULL) {
        f.set = HistorySet{files.Text(6), files.Text(7), files.Text(8)};
    }
    return f;
}

} // namespace

std::optional<std::string> ReadRecords(sqlite3* db, int layout, RunSelection selection,
                                       std::int64_t limit,
                                       const std::optional<std::string>& usbSerial,
                                       std::vector<HistoryRecord>& records) {
    Statement runs(db, RunsQuery(layout, selection, usbSerial.has_value()).c_str());
    Statement files(db, FilesQuery(layout));
    if (!runs.ok() || !files.ok()) {
        return ErrorOf(db);
    }
    // SQLite takes a negative LIMIT as no limit; 0 selects no runs.
    runs.Bind(1, limit < 0 ? std::int64_t{-1} : limit);
    if (usbSerial) {
        runs.Bind(2, *usbSerial);
    }
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(runs.get())) == SQLITE_ROW) {
        HistoryRecord record = RecordOfRow(runs);
        // A statement that has been stepped refuses new bindings until it is reset, so without
        // this the second run's id would not be taken.
        sqlite3_reset(files.get());
        files.Bind(1, record.id);
        int fileStep = SQLITE_ROW;
        while ((fileStep = sqlite3_step(files.get())) == SQLITE_ROW) {
            record.files.push_back(FileOfRow(files));
        }
        // Only SQLITE_DONE means that all the rows were read. A run whose files broke off is not
        // appended, while the runs before it stay in `records`.
        if (fileStep != SQLITE_DONE) {
            return ErrorOf(db);
        }
        records.push_back(std::move(record));
    }
    if (step != SQLITE_DONE) {
        return ErrorOf(db);
    }
    return std::nullopt;
}

} // namespace fwcli
