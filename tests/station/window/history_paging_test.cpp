// The history dialog over a history longer than it holds, read through the real fwload:
// a filter searches the whole history, down to its oldest run, and the status line says
// when only the newest of the runs it lets through are shown.
#include <QAccessible>
#include <QComboBox>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "accessible_driver.h"
#include "station/ui/history_dialog.h"

namespace stationtest {
namespace {

namespace fs = std::filesystem;

constexpr int RUNS = station::HistoryDialog::LIMIT + 68;
constexpr int READ_DEADLINE_MS = 120000;

// fwload's layout 2, which any later fwload reads as well.
constexpr const char* LAYOUT_2 =
    "CREATE TABLE runs (id INTEGER PRIMARY KEY, started TEXT NOT NULL, ended TEXT NOT NULL,"
    " port TEXT NOT NULL, model TEXT NOT NULL, usb_vendor TEXT, usb_product TEXT,"
    " usb_serial TEXT, outcome TEXT NOT NULL, exit_status INTEGER NOT NULL,"
    " failure TEXT NOT NULL);"
    "CREATE TABLE files (run_id INTEGER NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
    " kind TEXT NOT NULL, path TEXT NOT NULL, size INTEGER, sha256 TEXT,"
    " bytes_sent INTEGER NOT NULL, path_bytes BLOB);"
    "CREATE INDEX files_of_run ON files(run_id);"
    "PRAGMA user_version=2;";

// Run 1, the oldest, was refused from FIRST-0001; each later run n updated SN-n.
std::string SerialOf(int run) {
    char serial[16];
    std::snprintf(serial, sizeof serial, run == 1 ? "FIRST-%04d" : "SN-%05d", run);
    return serial;
}

// The runs in one transaction, as fwload records them but without a run's cost each.
void RecordRuns(const fs::path& database, int runs) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const auto fail = [db] { return std::string(sqlite3_errmsg(db)); };
    ASSERT_EQ(sqlite3_exec(db, LAYOUT_2, nullptr, nullptr, nullptr), SQLITE_OK) << fail();
    ASSERT_EQ(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK) << fail();
    sqlite3_stmt* insert = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db,
                                 "INSERT INTO runs (id, started, ended, port, model, usb_vendor,"
                                 " usb_product, usb_serial, outcome, exit_status, failure)"
                                 " VALUES (?1, ?2, ?2, '/dev/ttyACM0', 'PX41DN', '1234', '5678',"
                                 " ?3, ?4, ?5, '')",
                                 -1, &insert, nullptr),
              SQLITE_OK)
        << fail();
    for (int run = 1; run <= runs; ++run) {
        char started[32];
        std::snprintf(started, sizeof started, "2026-12-16T%02d:%02d:%02d.000Z", run / 3600,
                      run / 60 % 60, run % 60);
        const std::string serial = SerialOf(run);
        sqlite3_reset(insert);
        sqlite3_bind_int(insert, 1, run);
        sqlite3_bind_text(insert, 2, started, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, serial.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, run == 1 ? "refused" : "updated", -1, SQLITE_STATIC);
        sqlite3_bind_int(insert, 5, run == 1 ? 4 : 0);
        ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE) << fail();
    }
    sqlite3_finalize(insert);
    ASSERT_EQ(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK) << fail();
    sqlite3_close(db);
}

class HistoryPagingTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        const fs::path state = fs::path(folder_.path().toStdString()) / "state";
        // Private, as fwload keeps it: its read then has nothing to warn of.
        fs::create_directories(state / "fwload");
        fs::permissions(state / "fwload", fs::perms::owner_all);
        ::setenv("XDG_STATE_HOME", state.c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(RecordRuns(state / "fwload" / "history.db", RUNS));
        fs::permissions(state / "fwload" / "history.db",
                        fs::perms::owner_read | fs::perms::owner_write);
        dialog_.show();
    }
    void TearDown() override { ::unsetenv("XDG_STATE_HOME"); }

    QAccessibleInterface* Dialog() { return QAccessible::queryAccessibleInterface(&dialog_); }

    // The dialog's own texts: its labels and its status line. Not the table's cells, which
    // would take long to go through at each look.
    QStringList Texts() {
        QStringList texts;
        QAccessibleInterface* dialog = Dialog();
        for (int i = 0; i < dialog->childCount(); ++i) {
            if (QAccessibleInterface* child = dialog->child(i);
                child->role() == QAccessible::StaticText) {
                texts << NameOf(child);
            }
        }
        return texts;
    }
    // Whether the status line says this, now or once the history is read.
    bool Says(const QString& text) {
        return WaitUntil([&] { return Texts().contains(text); }, std::chrono::seconds(120));
    }
    std::string Said() {
        return "the dialog says: " + Texts().join(QStringLiteral(" | ")).toStdString();
    }

    void SetSerialFilter(const QString& text) {
        QAccessibleInterface* field =
            FindNamed(Dialog(), QStringLiteral("Filter by serial number"));
        ASSERT_NE(field, nullptr);
        ASSERT_NE(field->editableTextInterface(), nullptr);
        field->editableTextInterface()->replaceText(0, field->textInterface()->characterCount(),
                                                    text);
    }

    // The serial numbers in the table's rows, top to bottom.
    QStringList SerialColumn() {
        return ColumnCells(FindNamed(Dialog(), QStringLiteral("Recorded runs")),
                           QStringLiteral("Serial number"));
    }

    QTemporaryDir folder_;
    station::HistoryDialog dialog_{QStringLiteral(FWLOAD_PATH), READ_DEADLINE_MS};
};

TEST_F(HistoryPagingTest, AFilterSearchesTheWholeHistoryAndTheStatusSaysWhatIsShown) {
    dialog_.Reload();
    EXPECT_TRUE(Says(QStringLiteral("Showing the newest 10000 of 10068 recorded runs"))) << Said();
    const QStringList newest = SerialColumn();
    ASSERT_EQ(newest.size(), station::HistoryDialog::LIMIT);
    EXPECT_EQ(newest.front(), QString::fromStdString(SerialOf(RUNS)));
    EXPECT_EQ(newest.back(),
              QString::fromStdString(SerialOf(RUNS - station::HistoryDialog::LIMIT + 1)));

    // The oldest run, in any case.
    SetSerialFilter(QStringLiteral("first-0001"));
    EXPECT_TRUE(Says(QStringLiteral("1 run shown of 10068 recorded"))) << Said();
    EXPECT_EQ(SerialColumn(), QStringList{QString::fromStdString(SerialOf(1))});

    // More runs match than are shown.
    SetSerialFilter(QStringLiteral("SN-"));
    EXPECT_TRUE(Says(QStringLiteral("Showing the newest 10000 of 10067 matching runs (10068 "
                                    "recorded)")))
        << Said();
    EXPECT_EQ(SerialColumn().size(), station::HistoryDialog::LIMIT);

    // The outcome's filter searches the whole history as well.
    SetSerialFilter(QString());
    QAccessibleInterface* outcomeObject =
        FindNamed(Dialog(), QStringLiteral("Any outcome"), QAccessible::ComboBox);
    ASSERT_NE(outcomeObject, nullptr);
    auto* outcome = qobject_cast<QComboBox*>(outcomeObject->object());
    ASSERT_NE(outcome, nullptr);
    outcome->setCurrentIndex(outcome->findData(QStringLiteral("refused")));
    EXPECT_TRUE(Says(QStringLiteral("1 run shown of 10068 recorded"))) << Said();
    EXPECT_EQ(SerialColumn(), QStringList{QString::fromStdString(SerialOf(1))});

    outcome->setCurrentIndex(0);
    EXPECT_TRUE(Says(QStringLiteral("Showing the newest 10000 of 10068 recorded runs"))) << Said();
}

} // namespace
} // namespace stationtest
