// The history the shell records, newest first: this bench's, or the site's of every bench
// with each run's bench and operator; filtered by serial number, model and outcome, and
// exported as CSV (written whole or not at all). At most LIMIT runs are held; when the
// history is longer, each filter is searched through the whole of it anew, and the status
// line says when only the newest of the runs it lets through are shown. The history is read
// by a child, so a site that does not answer holds nothing up; the status line says why it
// could not be read.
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
    // fwloadProgram reads the history (`fwload --history [--site] --json`), stopped after
    // deadlineMs; empty: records are only handed in with SetRecords.
    HistoryDialog(const QString& fwloadProgram, int deadlineMs, QWidget* parent = nullptr);

    // Reads the history anew.
    void Reload();
    // Shows these records as the whole history of the source, which it selects.
    void SetRecords(QList<HistoryRecord> records, const QString& error,
                    HistorySource source = HistorySource::Bench);
    // The records the filters let through, as the table shows them.
    const QList<HistoryRecord>& Shown() const { return m_shown; }
    // Writes the shown records as CSV; says why not in a box. True when written.
    bool ExportTo(const QString& file);

    static constexpr int LIMIT = 10000; // runs held and shown at most

private:
    HistoryFilter CurrentFilter() const;
    HistorySource CurrentSource() const;
    void SourceChanged();
    // Whether the records held are every run recorded, so that any filter may be applied
    // to them here.
    bool HoldsWholeHistory() const;
    void Read(const HistoryFilter& filter);
    void Hold(QList<HistoryRecord> records, const QString& error, const HistoryFilter& readWith,
              HistorySource readFrom, const HistoryCount& count);
    void FilterChanged();
    void ApplyFilter();
    // The status line and whether the shown runs may be exported.
    void SayStatus();
    void ChooseExportFile();
    void SayError(const QString& text);

    HistoryReader* m_reader = nullptr;
    QList<HistoryRecord> m_records; // the newest of those m_heldFilter lets through
    HistoryFilter m_heldFilter;
    HistorySource m_heldSource = HistorySource::Bench;
    HistoryCount m_count; // of the read that gave m_records
    bool m_reading = false;
    HistoryFilter m_readingFilter;
    HistorySource m_readingSource = HistorySource::Bench;
    QList<HistoryRecord> m_shown;
    QString m_loadError;
    QComboBox* m_source;
    QLineEdit* m_serialFilter;
    QLineEdit* m_modelFilter;
    QComboBox* m_outcomeFilter;
    QTableWidget* m_table;
    QLabel* m_status;
    QPushButton* m_export;
};

} // namespace station
