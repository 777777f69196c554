// Histories of each layout before this fwload's, two runs each (the second of serial SN-2),
// as an older fwload wrote them: SQL to run on a new database.
#pragma once

namespace historytest {

struct OlderLayout {
    int layout;
    const char* sql;
};

inline const OlderLayout kOlderLayouts[] = {
    {1, "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL,"
        " ended TEXT NOT NULL, port TEXT NOT NULL, model TEXT NOT NULL,"
        " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
        " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, failure TEXT NOT NULL);"
        "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
        " bytes_sent INTEGER NOT NULL);"
        "CREATE INDEX files_of_run ON files(run_id);"
        "INSERT INTO runs VALUES (1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z',"
        " '/dev/ttyACM0', 'PX41DN', NULL, NULL, NULL, 'refused', 3, 'no');"
        "INSERT INTO files VALUES (1, 'firmware', CAST(X'2F612F66772DE92E45464D' AS TEXT),"
        " 100, NULL, 100);"
        "INSERT INTO runs VALUES (2, '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:01.000Z',"
        " '/dev/ttyACM1', 'PX41DN', NULL, NULL, 'SN-2', 'updated', 0, '');"
        "PRAGMA user_version=1;"},
    {2, "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL,"
        " ended TEXT NOT NULL, port TEXT NOT NULL, model TEXT NOT NULL,"
        " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
        " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, failure TEXT NOT NULL);"
        "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
        " bytes_sent INTEGER NOT NULL, path_bytes BLOB);"
        "CREATE INDEX files_of_run ON files(run_id);"
        "INSERT INTO runs VALUES (1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z',"
        " '/dev/ttyACM0', 'PX41DN', NULL, NULL, NULL, 'refused', 3, 'no');"
        "INSERT INTO files VALUES (1, 'firmware', '/a/fw-\xEF\xBF\xBD.EFM', 100, NULL, 100,"
        " X'2F612F66772DE92E45464D');"
        "INSERT INTO runs VALUES (2, '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:01.000Z',"
        " '/dev/ttyACM1', 'PX41DN', NULL, NULL, 'SN-2', 'updated', 0, '');"
        "PRAGMA user_version=2;"},
    {3, "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL,"
        " ended TEXT NOT NULL, port TEXT NOT NULL, model TEXT NOT NULL,"
        " usb_vendor TEXT, usb_product TEXT, usb_serial TEXT,"
        " outcome TEXT NOT NULL, exit_status INTEGER NOT NULL, failure TEXT NOT NULL);"
        "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
        " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
        " bytes_sent INTEGER NOT NULL, path_bytes BLOB,"
        " set_name TEXT, set_version TEXT, set_key_id TEXT);"
        "CREATE INDEX files_of_run ON files(run_id);"
        "INSERT INTO runs VALUES (1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z',"
        " '/dev/ttyACM0', 'PX41DN', NULL, NULL, NULL, 'refused', 3, 'no');"
        "INSERT INTO files VALUES (1, 'firmware', '/a/fw-\xEF\xBF\xBD.EFM', 100, NULL, 100,"
        " X'2F612F66772DE92E45464D', 'PX41DN-update', '2.4.1', '0123456789ABCDEF');"
        "INSERT INTO runs VALUES (2, '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:01.000Z',"
        " '/dev/ttyACM1', 'PX41DN', NULL, NULL, 'SN-2', 'updated', 0, '');"
        "PRAGMA user_version=3;"},
};

} // namespace historytest
