// The history dialog over hand-made records: newest first, the filters, each run's sets,
// and the CSV export, written whole or not at all.
#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "accessible_driver.h"
#include "station/ui/history_dialog.h"

namespace stationtest {
namespace {

using station::HistoryRecord;

HistoryRecord Record(qint64 id, const char* serial, const char* model, const char* outcome) {
    HistoryRecord record;
    record.id = id;
    record.started = QStringLiteral("2026-12-16T09:50:%1.000Z").arg(id, 2, 10, QChar(u'0'));
    record.ended = record.started;
    record.port = QStringLiteral("/dev/ttyACM0");
    record.serial = QString::fromLatin1(serial);
    record.model = QString::fromLatin1(model);
    record.outcome = QString::fromLatin1(outcome);
    record.files.append({QStringLiteral("firmware"), QStringLiteral("/bench/PX41DN.EFM"), 61464,
                         QString(64, QChar(u'a')), 60440});
    return record;
}

// The serial numbers in the table's rows, top to bottom.
QStringList SerialColumn(QAccessibleInterface* dialog) {
    return ColumnCells(FindNamed(dialog, QStringLiteral("Recorded runs")),
                       QStringLiteral("Serial number"));
}

void Type(QAccessibleInterface* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    QAccessibleEditableTextInterface* editable = field->editableTextInterface();
    ASSERT_NE(editable, nullptr);
    editable->insertText(0, text);
}

class HistoryDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dialog_.SetRecords({Record(2, "0042A2", "PX41DN", "failed"),
                            Record(4, "0042B1", "other", "kind-not-taken"),
                            Record(1, "0042A1", "PX41DN", "updated"),
                            Record(3, "0042A2", "PX41DN", "updated")},
                           {});
        dialog_.show();
    }
    QAccessibleInterface* Dialog() { return QAccessible::queryAccessibleInterface(&dialog_); }

    station::HistoryDialog dialog_{QString(), 0};
};

TEST_F(HistoryDialogTest, ShowsTheNewestFirst) {
    EXPECT_EQ(SerialColumn(Dialog()), (QStringList{"0042B1", "0042A2", "0042A2", "0042A1"}));
}

TEST_F(HistoryDialogTest, FiltersBySerialModelAndOutcome) {
    Type(FindNamed(Dialog(), QStringLiteral("Filter by serial number")), QStringLiteral("a2"));
    EXPECT_EQ(SerialColumn(Dialog()), (QStringList{"0042A2", "0042A2"}));

    // A combo box is named by its current item; its label is its relation.
    QAccessibleInterface* outcomeObject =
        FindNamed(Dialog(), QStringLiteral("Any outcome"), QAccessible::ComboBox);
    ASSERT_NE(outcomeObject, nullptr);
    auto* outcome = qobject_cast<QComboBox*>(outcomeObject->object());
    ASSERT_NE(outcome, nullptr);
    outcome->setCurrentIndex(outcome->findData(QStringLiteral("updated")));
    EXPECT_EQ(SerialColumn(Dialog()), (QStringList{"0042A2"}));
    EXPECT_EQ(dialog_.Shown().front().id, 3);

    outcome->setCurrentIndex(0);
    Type(FindNamed(Dialog(), QStringLiteral("Filter by model")), QStringLiteral("px41"));
    EXPECT_EQ(SerialColumn(Dialog()), (QStringList{"0042A2", "0042A2"}));
}

TEST_F(HistoryDialogTest, ExportsWhatIsShownWholeOverAnOlderFile) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.csv"));
    {
        QFile older(file);
        ASSERT_TRUE(older.open(QIODevice::WriteOnly));
        older.write(QByteArray(100000, 'x')); // longer than the export: nothing of it stays
    }
    Type(FindNamed(Dialog(), QStringLiteral("Filter by serial number")), QStringLiteral("A1"));
    ASSERT_TRUE(dialog_.ExportTo(file));
    QFile written(file);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), station::HistoryCsv(dialog_.Shown()));
    EXPECT_EQ(dialog_.Shown().size(), 1);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{"history.csv"});
}

// A run's Set column names each set its files came from once, the keys that signed them in
// its description; the export has the same names in a column of its own. A run of no set,
// or from a history recorded before sets, has none.
TEST(HistoryDialogSetTest, TheSetColumnNamesARunsSetsAndTheExportToo) {
    using station::HistorySet;
    const HistorySet update{"PX41DN-update", "2.4.1", "4E5C3A1B2D6F7089"};
    const HistorySet voices{"PX41DN-voices", "1.0", "9A8B7C6D5E4F3"};
    const HistorySet resigned{"PX41DN-update", "2.4.1", "1122334455667788"};
    const struct {
        const char* what;
        QList<std::optional<HistorySet>> sets; // a file each
        QString shown;
        QString signedBy; // the cell's description
    } cases[] = {
        {"no files", {}, "", ""},
        {"a file of no set", {std::nullopt}, "", ""},
        {"a file of a set",
         {update},
         "PX41DN-update 2.4.1",
         "PX41DN-update 2.4.1, signed by key 4E5C3A1B2D6F7089"},
        {"two files of one set",
         {update, update},
         "PX41DN-update 2.4.1",
         "PX41DN-update 2.4.1, signed by key 4E5C3A1B2D6F7089"},
        {"a file of no set beside one of a set",
         {std::nullopt, update},
         "PX41DN-update 2.4.1",
         "PX41DN-update 2.4.1, signed by key 4E5C3A1B2D6F7089"},
        {"files of two sets",
         {update, voices},
         "PX41DN-update 2.4.1; PX41DN-voices 1.0",
         "PX41DN-update 2.4.1, signed by key 4E5C3A1B2D6F7089\n"
         "PX41DN-voices 1.0, signed by key 9A8B7C6D5E4F3"},
        {"one set signed by two keys",
         {update, resigned},
         "PX41DN-update 2.4.1",
         "PX41DN-update 2.4.1, signed by key 4E5C3A1B2D6F7089\n"
         "PX41DN-update 2.4.1, signed by key 1122334455667788"},
    };
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.csv"));
    station::HistoryDialog dialog{QString(), 0};
    dialog.show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HistoryRecord record = Record(5, "0042A1", "PX41DN", "updated");
        record.files.clear();
        for (const std::optional<HistorySet>& set : c.sets) {
            record.files.append({QStringLiteral("firmware"), QStringLiteral("/bench/PX41DN.EFM"),
                                 61464, QString(64, QChar(u'a')), 60440, set});
        }
        dialog.SetRecords({record}, {});
        QAccessibleInterface* table = FindNamed(QAccessible::queryAccessibleInterface(&dialog),
                                                QStringLiteral("Recorded runs"));
        EXPECT_EQ(ColumnCells(table, QStringLiteral("Set")), QStringList{c.shown});
        QAccessibleTableInterface* cells = table != nullptr ? table->tableInterface() : nullptr;
        ASSERT_NE(cells, nullptr);
        QStringList descriptions;
        for (int at = 0; at < cells->columnCount(); ++at) {
            if (cells->columnDescription(at) == QStringLiteral("Set")) {
                descriptions << DescriptionOf(cells->cellAt(0, at));
            }
        }
        EXPECT_EQ(descriptions, QStringList{c.signedBy});

        ASSERT_TRUE(dialog.ExportTo(file));
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray csv = written.readAll();
        EXPECT_TRUE(csv.left(csv.indexOf("\r\n")).endsWith(",files,set")) << csv.toStdString();
        ASSERT_TRUE(csv.endsWith("\r\n"));
        // These names need no quoting: the set is what follows the last comma.
        const QByteArray row = csv.chopped(2);
        EXPECT_EQ(row.mid(row.lastIndexOf(',') + 1).toStdString(), c.shown.toStdString());
    }
}

TEST_F(HistoryDialogTest, AnExportThatCannotBeWrittenSaysWhyAndLeavesNothing) {
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("no such folder/history.csv"));
    EXPECT_FALSE(dialog_.ExportTo(file));
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    const Interfaces boxes = FindNamedStarting(ApplicationRoot(), QString());
    bool said = false;
    for (QAccessibleInterface* object : boxes) {
        said |= object->text(QAccessible::Name).contains(QStringLiteral("could not be exported")) ||
                object->text(QAccessible::Description)
                    .contains(QStringLiteral("could not be exported"));
    }
    EXPECT_TRUE(said) << "no box says so";
}

} // namespace
} // namespace stationtest
