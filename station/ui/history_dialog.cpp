#include "station/ui/history_dialog.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

namespace station {
namespace {

enum Column {
    STARTED,
    ENDED,
    BENCH,
    OPERATOR,
    PORT,
    MODEL,
    SERIAL,
    OUTCOME,
    REASON,
    SET,
    FILES,
    COLUMN_COUNT
};

QString FilesText(const HistoryRecord& record) {
    QStringList files;
    for (const HistoryFile& file : record.files) {
        files << file.kind + QStringLiteral(": ") + file.path;
    }
    return files.join(QStringLiteral("; "));
}

// Who signed each of the run's sets, for its cell's tool tip and description.
QString SignersText(const HistoryRecord& record) {
    QStringList signers;
    for (const HistorySet& set : SetsOf(record)) {
        signers << QStringLiteral("%1 %2, signed by key %3").arg(set.name, set.version, set.keyId);
    }
    return signers.join(QLatin1Char('\n'));
}

QString Runs(qsizetype count) {
    return count == 1 ? QStringLiteral("1 run") : QStringLiteral("%1 runs").arg(count);
}

} // namespace

HistoryDialog::HistoryDialog(const QString& fwloadProgram, int deadlineMs, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(tr("History"));
    setAccessibleName(tr("History"));
    if (!fwloadProgram.isEmpty()) {
        m_reader = new HistoryReader(fwloadProgram, deadlineMs, this);
        connect(m_reader, &HistoryReader::loaded, this,
                [this](const QList<HistoryRecord>& records, const QString& error,
                       const HistoryCount& count) {
                    Hold(records, error, m_readingFilter, m_readingSource, count);
                });
    }

    m_source = new QComboBox(this);
    m_source->setAccessibleName(tr("History source"));
    m_source->addItem(tr("This bench"), static_cast<int>(HistorySource::Bench));
    m_source->addItem(tr("Site"), static_cast<int>(HistorySource::Site));
    m_source->setToolTip(tr("This bench's own history, or the site's, of every bench"));

    m_serialFilter = new QLineEdit(this);
    m_serialFilter->setAccessibleName(tr("Filter by serial number"));
    m_modelFilter = new QLineEdit(this);
    m_modelFilter->setAccessibleName(tr("Filter by model"));
    m_outcomeFilter = new QComboBox(this);
    m_outcomeFilter->setAccessibleName(tr("Filter by outcome"));
    m_outcomeFilter->addItem(tr("Any outcome"), QString());
    for (const char* outcome : {"updated", "failed", "refused", "kind-not-taken", "stopped",
                                "no-device", "bad-arguments"}) {
        m_outcomeFilter->addItem(QString::fromLatin1(outcome), QString::fromLatin1(outcome));
    }
    auto* filters = new QFormLayout;
    filters->addRow(tr("Source:"), m_source);
    filters->addRow(tr("Serial number:"), m_serialFilter);
    filters->addRow(tr("Model:"), m_modelFilter);
    filters->addRow(tr("Outcome:"), m_outcomeFilter);

    m_table = new QTableWidget(0, COLUMN_COUNT, this);
    m_table->setAccessibleName(tr("Recorded runs"));
    m_table->setHorizontalHeaderLabels(
        {tr("Started (UTC)"), tr("Ended (UTC)"), tr("Bench"), tr("Operator"), tr("Port"),
         tr("Model"), tr("Serial number"), tr("Outcome"), tr("Reason"), tr("Set"), tr("Files")});
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* reload = new QPushButton(tr("Reload"), this);
    m_export = new QPushButton(tr("Export CSV..."), this);
    auto* close = new QPushButton(tr("Close"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(reload);
    buttons->addStretch(1);
    buttons->addWidget(m_export);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    resize(900, 480);

    connect(m_source, &QComboBox::currentIndexChanged, this, &HistoryDialog::SourceChanged);
    connect(m_serialFilter, &QLineEdit::textChanged, this, &HistoryDialog::FilterChanged);
    connect(m_modelFilter, &QLineEdit::textChanged, this, &HistoryDialog::FilterChanged);
    connect(m_outcomeFilter, &QComboBox::currentIndexChanged, this, &HistoryDialog::FilterChanged);
    connect(reload, &QPushButton::clicked, this, &HistoryDialog::Reload);
    connect(m_export, &QPushButton::clicked, this, &HistoryDialog::ChooseExportFile);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    ApplyFilter();
}

void HistoryDialog::Reload() {
    if (m_reader != nullptr) {
        Read(CurrentFilter());
    }
}

HistoryFilter HistoryDialog::CurrentFilter() const {
    return {m_serialFilter->text().trimmed(), m_modelFilter->text().trimmed(),
            m_outcomeFilter->currentData().toString()};
}

HistorySource HistoryDialog::CurrentSource() const {
    return static_cast<HistorySource>(m_source->currentData().toInt());
}

bool HistoryDialog::HoldsWholeHistory() const {
    return m_loadError.isEmpty() && m_heldFilter == HistoryFilter{} &&
           m_heldSource == CurrentSource() && m_records.size() == m_count.recorded;
}

void HistoryDialog::Read(const HistoryFilter& filter) {
    m_reading = true;
    m_readingFilter = filter;
    m_readingSource = CurrentSource();
    m_reader->Load(LIMIT, filter, m_readingSource);
    SayStatus();
}

void HistoryDialog::SetRecords(QList<HistoryRecord> records, const QString& error,
                               HistorySource source) {
    const HistoryCount count{records.size(), records.size()};
    {
        const QSignalBlocker quiet(m_source);
        m_source->setCurrentIndex(m_source->findData(static_cast<int>(source)));
    }
    Hold(std::move(records), error, {}, source, count);
}

void HistoryDialog::SourceChanged() {
    // The other source's runs are not these: none are shown until they have been read.
    m_records.clear();
    m_count = {};
    m_loadError.clear();
    m_heldSource = CurrentSource();
    if (m_reader != nullptr) {
        Read(CurrentFilter());
    }
    ApplyFilter();
}

void HistoryDialog::Hold(QList<HistoryRecord> records, const QString& error,
                         const HistoryFilter& readWith, HistorySource readFrom,
                         const HistoryCount& count) {
    // Newest first, whatever order they came in.
    std::stable_sort(records.begin(), records.end(),
                     [](const HistoryRecord& a, const HistoryRecord& b) { return a.id > b.id; });
    m_records = std::move(records);
    m_heldFilter = readWith;
    m_heldSource = readFrom;
    m_count = count;
    m_loadError = error;
    m_reading = false;
    ApplyFilter();
}

void HistoryDialog::FilterChanged() {
    // Records that are not the whole history cannot answer another filter: the history is
    // searched anew, and what is held is shown filtered meanwhile.
    if (m_reader != nullptr && (m_reading || !HoldsWholeHistory())) {
        Read(CurrentFilter());
    }
    ApplyFilter();
}

void HistoryDialog::ApplyFilter() {
    const HistoryFilter filter = CurrentFilter();
    m_shown.clear();
    for (const HistoryRecord& record : m_records) {
        if (Matches(record, filter)) {
            m_shown.append(record);
        }
    }
    m_table->setRowCount(static_cast<int>(m_shown.size()));
    for (int row = 0; row < m_shown.size(); ++row) {
        const HistoryRecord& record = m_shown[row];
        const QString texts[COLUMN_COUNT] = {record.started,      record.ended,     record.bench,
                                             record.operatorName, record.port,      record.model,
                                             record.serial,       record.outcome,   record.reason,
                                             SetsInWords(record), FilesText(record)};
        for (int column = 0; column < COLUMN_COUNT; ++column) {
            m_table->setItem(row, column, new QTableWidgetItem(texts[column]));
        }
        // The keys, for the eye and for a screen reader alike.
        const QString signers = SignersText(record);
        m_table->item(row, SET)->setToolTip(signers);
        m_table->item(row, SET)->setData(Qt::AccessibleDescriptionRole, signers);
    }
    // Only the site's runs come from several benches and operators.
    const bool site = m_heldSource == HistorySource::Site;
    m_table->setColumnHidden(BENCH, !site);
    m_table->setColumnHidden(OPERATOR, !site);
    m_table->resizeColumnsToContents();
    SayStatus();
}

void HistoryDialog::SayStatus() {
    m_export->setEnabled(!m_reading && !m_shown.isEmpty());
    const bool site = m_heldSource == HistorySource::Site;
    if (m_reading) {
        m_status->setText(site ? tr("Reading the site's history...")
                               : tr("Reading the history..."));
        return;
    }
    if (!m_loadError.isEmpty()) {
        m_status->setText((site ? tr("The site's history could not be read: %1")
                                : tr("The history could not be read: %1"))
                              .arg(m_loadError));
        return;
    }
    const qint64 shown = m_shown.size();
    const qint64 recorded = m_count.recorded;
    // Read with this filter, or filtered here from the whole history.
    const qint64 matching = CurrentFilter() == m_heldFilter ? m_count.matching : shown;
    if (shown < matching) {
        m_status->setText(
            matching == recorded
                ? tr("Showing the newest %1 of %2 recorded runs").arg(shown).arg(recorded)
                : tr("Showing the newest %1 of %2 matching runs (%3 recorded)")
                      .arg(shown)
                      .arg(matching)
                      .arg(recorded));
    } else if (shown < recorded) {
        m_status->setText(tr("%1 shown of %2 recorded").arg(Runs(shown)).arg(recorded));
    } else {
        m_status->setText(tr("%1 shown").arg(Runs(shown)));
    }
}

void HistoryDialog::ChooseExportFile() {
    auto* picker = new QFileDialog(this, tr("Export CSV"));
    picker->setAttribute(Qt::WA_DeleteOnClose);
    picker->setOption(QFileDialog::DontUseNativeDialog);
    picker->setAcceptMode(QFileDialog::AcceptSave);
    picker->setFileMode(QFileDialog::AnyFile);
    picker->setNameFilter(tr("CSV files (*.csv)"));
    picker->setDefaultSuffix(QStringLiteral("csv"));
    picker->selectFile(QStringLiteral("fwload-history.csv"));
    connect(picker, &QFileDialog::fileSelected, this, [this](const QString& file) {
        if (!file.isEmpty()) {
            ExportTo(file);
        }
    });
    picker->open();
}

bool HistoryDialog::ExportTo(const QString& file) {
    const QByteArray csv = HistoryCsv(m_shown, m_heldSource);
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(csv) != csv.size() || !out.commit()) {
        SayError(tr("The history could not be exported to %1: %2").arg(file, out.errorString()));
        return false;
    }
    m_status->setText(tr("%1 exported to %2").arg(Runs(m_shown.size()), file));
    return true;
}

void HistoryDialog::SayError(const QString& text) {
    // Not modal to the program: the window goes on showing the devices meanwhile.
    auto* box = new QMessageBox(QMessageBox::Warning, windowTitle(), text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace station
