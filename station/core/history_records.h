// The history the shell records, as the station shows it: read through
// `fwload --history --json`, filtered, and exported as CSV.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <optional>

namespace station {

struct HistoryFile {
    QString kind;
    QString path; // as the event gives it (U+FFFD for a byte not UTF-8)
    std::optional<qint64> size;
    QString sha256; // empty when not recorded
    qint64 bytesSent = 0;
};

struct HistoryRecord {
    qint64 id = 0;
    QString started; // UTC, as recorded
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
};

bool Matches(const HistoryRecord& record, const HistoryFilter& filter);
// RFC 4180: one row a run, a header row first, CRLF line ends, UTF-8. A text cell a
// spreadsheet would take for a formula starts with a single quote, so that it stays text.
QByteArray HistoryCsv(const QList<HistoryRecord>& records);

// Runs `fwload --history --json --limit N` and parses its events, newest first.
class HistoryReader : public QObject {
    Q_OBJECT
public:
    // deadlineMs: a read still running this long is stopped, and fails saying so.
    HistoryReader(QString fwloadProgram, int deadlineMs, QObject* parent = nullptr);
    void Load(int limit);
signals:
    // error is empty on success; it says why the history could not be read otherwise.
    void loaded(const QList<station::HistoryRecord>& records, const QString& error);

private:
    QString m_fwloadProgram;
    int m_deadlineMs;
};

} // namespace station
