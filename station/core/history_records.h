// The history the shell records, as the station shows it: this bench's, read through
// `fwload --history --json`, or every bench's from the site, through
// `fwload --history --site --json`; filtered, and exported as CSV.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace station {

class ChildProcess;

// The signed set that vouched for a file, as the history names it.
struct HistorySet {
    QString name;
    QString version;
    QString keyId; // of the key that signed it, as minisign prints it

    bool operator==(const HistorySet&) const = default;
};

struct HistoryFile {
    QString kind;
    QString path; // as the event gives it (U+FFFD for a byte not UTF-8)
    std::optional<qint64> size;
    QString sha256; // empty when not recorded
    qint64 bytesSent = 0;
    std::optional<HistorySet> set = std::nullopt; // none, or a history older than sets
};

struct HistoryRecord {
    qint64 id = 0;        // this bench's history's; 0 for a run read from the site
    QString uuid;         // the run's own, which the site knows it by; empty in an older history
    QString bench;        // the bench that ran it, as the site has it
    QString operatorName; // who was logged in at that bench
    QString sentBy;       // the site's login that pushed it
    QString started;      // UTC, as recorded
    QString ended;
    QString port;
    QString model;                         // empty when none answered
    QString usbVendor, usbProduct, serial; // empty when not a USB port
    QString outcome;                       // "updated", "failed", "refused", ...
    int status = 0;
    QString reason;
    QList<HistoryFile> files;
};

struct HistoryFilter {
    QString serial;  // substring, any case; empty matches all
    QString model;   // substring, any case; empty matches all
    QString outcome; // exact; empty matches all

    bool operator==(const HistoryFilter&) const = default;
};

// The sets a run's files came from, each once, in the order of its files.
QList<HistorySet> SetsOf(const HistoryRecord& record);
// "NAME VERSION" of each set a run's files came from, once, joined with "; "; empty when
// none did.
QString SetsInWords(const HistoryRecord& record);

// Where the runs are read from: this bench's own history, or the site's of every bench.
enum class HistorySource { Bench, Site };

// A run as a line of `fwload --history [--site] --json` gives it; none for any other line.
std::optional<HistoryRecord> HistoryRecordOfLine(const QByteArray& line, HistorySource source);

bool Matches(const HistoryRecord& record, const HistoryFilter& filter);
// RFC 4180: one row a run, a header row first, CRLF line ends, UTF-8; the column after the
// files is the run's sets. The site's runs are named by their UUID in the first column, and
// have their bench and operator in two last columns. A text cell a spreadsheet would take
// for a formula starts with a single quote, so that it stays text.
QByteArray HistoryCsv(const QList<HistoryRecord>& records,
                      HistorySource source = HistorySource::Bench);

// What a read counted in the whole history, beside the records it kept.
struct HistoryCount {
    qint64 recorded = 0; // runs in the history
    qint64 matching = 0; // of them, those the filter lets through
};

// Runs `fwload --history --json` (with `--site`: the site's history) and parses its events,
// newest first: the whole history is searched, and only the newest matches are kept, so that
// memory stays bounded however long the history has grown.
class HistoryReader : public QObject {
    Q_OBJECT
public:
    // deadlineMs: a read still running this long is stopped, and fails saying so.
    HistoryReader(QString fwloadProgram, int deadlineMs, QObject* parent = nullptr);
    // Keeps the newest `most` runs the filter lets through. A read still running is
    // given up: only the latest is told.
    void Load(int most, const HistoryFilter& filter = {},
              HistorySource source = HistorySource::Bench);
signals:
    // error is empty on success; it says why the history could not be read otherwise.
    void loaded(const QList<station::HistoryRecord>& records, const QString& error,
                const station::HistoryCount& count);

private:
    QString m_fwloadProgram;
    int m_deadlineMs;
    ChildProcess* m_child = nullptr; // the read running, if any
};

} // namespace station
