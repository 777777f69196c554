// The history dialog over hand-made records: newest first, the filters, and the CSV
// export, written whole or not at all.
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
