// The history the shell records, newest first: filtered by serial number, model and
// outcome, and exported as CSV (written whole or not at all).
#pragma once

#include <QDialog>
#include <QList>

#include "station/core/history_records.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace station {

class HistoryDialog : public QDialog {
    Q_OBJECT
public:
    // fwloadProgram reads the history (`fwload --history --json`), stopped after deadlineMs;
    // empty: records are only handed in with SetRecords.
    HistoryDialog(const QString& fwloadProgram, int deadlineMs, QWidget* parent = nullptr);

    // Reads the history anew.
    void Reload();
    void SetRecords(QList<HistoryRecord> records, const QString& error);
    // The records the filters let through, as the table shows them.
    const QList<HistoryRecord>& Shown() const { return m_shown; }
    // Writes the shown records as CSV; says why not in a box. True when written.
    bool ExportTo(const QString& file);

    static constexpr int LIMIT = 10000; // runs read at most

private:
    void ApplyFilter();
    void ChooseExportFile();
    void SayError(const QString& text);

    HistoryReader* m_reader = nullptr;
    QList<HistoryRecord> m_records;
    QList<HistoryRecord> m_shown;
    QString m_loadError;
    QLineEdit* m_serialFilter;
    QLineEdit* m_modelFilter;
    QComboBox* m_outcomeFilter;
    QTableWidget* m_table;
    QLabel* m_status;
    QPushButton* m_export;
};

} // namespace station
