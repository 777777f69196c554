#include "station/core/history_records.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <memory>

#include "station/core/child_process.h"
#include "station/core/one_shot_child.h"

namespace station {
namespace {

QString TextOrEmpty(const QJsonObject& object, const char* name) {
    return object.value(QLatin1String(name)).toString(); // null: empty
}

// An object names the set; null, or no set at all in a history recorded before sets,
// names none, and so does anything else.
std::optional<HistorySet> SetOf(const QJsonValue& value) {
    if (!value.isObject()) {
        return std::nullopt;
    }
    const QJsonObject set = value.toObject();
    return HistorySet{TextOrEmpty(set, "name"), TextOrEmpty(set, "version"),
                      TextOrEmpty(set, "key_id")};
}

// Whether the line's object is a run: a history event; the site's runs may come as bare
// records, known by their UUID.
bool IsRun(const QJsonObject& event) {
    const QJsonValue name = event.value(QLatin1String("event"));
    return name.toString() == QLatin1String("history") ||
           (name.isUndefined() && event.value(QLatin1String("uuid")).isString());
}

} // namespace

std::optional<HistoryRecord> HistoryRecordOfLine(const QByteArray& line, HistorySource source) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject event = document.object();
    if (!IsRun(event)) {
        return std::nullopt;
    }
    HistoryRecord record;
    // Another bench's row number means nothing here.
    record.id = source == HistorySource::Site ? 0 : event.value(QLatin1String("id")).toInteger();
    record.uuid = TextOrEmpty(event, "uuid");
    record.bench = TextOrEmpty(event, "bench");
    record.operatorName = TextOrEmpty(event, "operator");
    record.sentBy = TextOrEmpty(event, "sent_by");
    record.started = TextOrEmpty(event, "started");
    record.ended = TextOrEmpty(event, "ended");
    record.port = TextOrEmpty(event, "port");
    record.model = TextOrEmpty(event, "model");
    record.usbVendor = TextOrEmpty(event, "usb_vendor");
    record.usbProduct = TextOrEmpty(event, "usb_product");
    record.serial = TextOrEmpty(event, "usb_serial");
    if (record.serial.isEmpty()) {
        record.serial = TextOrEmpty(event, "serial"); // as the site names it
    }
    record.outcome = TextOrEmpty(event, "outcome");
    record.status = event.value(QLatin1String("status")).toInt();
    record.reason = TextOrEmpty(event, "reason");
    for (const QJsonValue& value : event.value(QLatin1String("files")).toArray()) {
        const QJsonObject file = value.toObject();
        HistoryFile entry;
        entry.kind = TextOrEmpty(file, "kind");
        entry.path = TextOrEmpty(file, "path");
        if (const QJsonValue size = file.value(QLatin1String("size")); size.isDouble()) {
            entry.size = size.toInteger();
        }
        entry.sha256 = TextOrEmpty(file, "sha256");
        entry.bytesSent = file.value(QLatin1String("bytes_sent")).toInteger();
        entry.set = SetOf(file.value(QLatin1String("set")));
        record.files.append(entry);
    }
    return record;
}

namespace {

// Whether a spreadsheet would evaluate the cell: one that starts with = + - or @, or with a
// tab or a carriage return; some look past leading blanks and quotes for the sign. A
// device's own USB serial number can be any of these.
bool ReadAsFormula(const QString& text) {
    if (text.startsWith(u'\t') || text.startsWith(u'\r')) {
        return true;
    }
    for (const QChar c : text) {
        if (c == u'=' || c == u'+' || c == u'-' || c == u'@') {
            return true;
        }
        if (!c.isSpace() && c != u'"' && c != u'\'') {
            return false;
        }
    }
    return false;
}

// RFC 4180: a field with a comma, a quote or a line break is quoted, its quotes doubled.
// One a spreadsheet would evaluate starts with a single quote, which keeps it text there.
QByteArray CsvField(const QString& text) {
    QByteArray field = (ReadAsFormula(text) ? QLatin1Char('\'') + text : text).toUtf8();
    if (field.contains(',') || field.contains('"') || field.contains('\n') ||
        field.contains('\r')) {
        field.replace("\"", "\"\"");
        field = '"' + field + '"';
    }
    return field;
}

// One line a file, such as "voice: /tmp/v.bin (2048 bytes, sha256 ab12), 1024 sent". The checksum
// sits inside the size's brackets, so it is left out when the size is unknown. With two or more
// files the text holds line breaks, which CsvField answers by quoting the field.
QString FilesInWords(const QList<HistoryFile>& files) {
    QStringList words;
    for (const HistoryFile& file : files) {
        QString text = file.kind + QLatin1String(": ") + file.path;
        if (file.size) {
            text += QStringLiteral(" (%1 bytes").arg(*file.size);
            if (!file.sha256.isEmpty()) {
                text += QLatin1String(", sha256 ") + file.sha256;
            }
            text += QLatin1Char(')');
        }
        text += QStringLiteral(", %1 sent").arg(file.bytesSent);
        words << text;
    }
    return words.join(QLatin1Char('\n'));
}

} // namespace

QList<HistorySet> SetsOf(const HistoryRecord& record) {
    QList<HistorySet> sets;
    for (const HistoryFile& file : record.files) {
        if (file.set && !sets.contains(*file.set)) {
            sets.append(*file.set);
        }
    }
    return sets;
}

QString SetsInWords(const HistoryRecord& record) {
    // A set signed anew by another key is still the one set to the operator.
    QStringList titles;
    for (const HistorySet& set : SetsOf(record)) {
        const QString title = set.name + QLatin1Char(' ') + set.version;
        if (!titles.contains(title)) {
            titles << title;
        }
    }
    return titles.join(QLatin1String("; "));
}

// All three conditions must hold. An empty serial or model needs no case of its own, since every
// text contains the empty one; the outcome is compared whole, so its empty case is asked for.
bool Matches(const HistoryRecord& record, const HistoryFilter& filter) {
    return record.serial.contains(filter.serial, Qt::CaseInsensitive) &&
           record.model.contains(filter.model, Qt::CaseInsensitive) &&
           (filter.outcome.isEmpty() || record.outcome == filter.outcome);
}

QByteArray HistoryCsv(const QList<HistoryRecord>& records, HistorySource source) {
    const bool site = source == HistorySource::Site;
    QByteArray csv = site ? "uuid" : "id";
    csv += ",started,ended,port,model,usb_vendor,usb_product,serial,outcome,status,reason,files,"
           "set";
    csv += site ? ",bench,operator\r\n" : "\r\n";
    for (const HistoryRecord& record : records) {
        QList<QByteArray> fields{site ? CsvField(record.uuid) : QByteArray::number(record.id),
                                 CsvField(record.started),
                                 CsvField(record.ended),
                                 CsvField(record.port),
                                 CsvField(record.model),
                                 CsvField(record.usbVendor),
                                 CsvField(record.usbProduct),
                                 CsvField(record.serial),
                                 CsvField(record.outcome),
                                 QByteArray::number(record.status),
                                 CsvField(record.reason),
                                 CsvField(FilesInWords(record.files)),
                                 CsvField(SetsInWords(record))};
        if (site) {
            fields << CsvField(record.bench) << CsvField(record.operatorName);
        }
        csv += fields.join(',') + "\r\n";
    }
    return csv;
}

HistoryReader::HistoryReader(QString fwloadProgram, int deadlineMs, QObject* parent)
    : QObject(parent), m_fwloadProgram(std::move(fwloadProgram)), m_deadlineMs(deadlineMs) {}

void HistoryReader::Load(int most, const HistoryFilter& filter, HistorySource source) {
    // A read still running is for what is no longer asked: it is stopped, its end not told.
    delete m_child;
    auto records = std::make_shared<QList<HistoryRecord>>();
    auto count = std::make_shared<HistoryCount>();
    // Why the site could not be read, as its own event says it.
    auto siteError = std::make_shared<QString>();
    const bool site = source == HistorySource::Site;
    QList<QByteArray> arguments{"--history", "--json"};
    if (site) {
        arguments.insert(1, "--site");
    }
    // The whole history, newest first: a filter finds the oldest run too.
    m_child = RunOneShot(
        this,
        {site ? QStringLiteral("fwload --history --site") : QStringLiteral("fwload --history"),
         QFile::encodeName(m_fwloadProgram), arguments, m_deadlineMs},
        [records, count, siteError, filter, most, source](const QByteArray& line) {
            const std::optional<HistoryRecord> record = HistoryRecordOfLine(line, source);
            if (!record) {
                if (const QJsonObject event = QJsonDocument::fromJson(line).object();
                    event.value(QLatin1String("event")).toString() == QLatin1String("site")) {
                    *siteError = TextOrEmpty(event, "error");
                }
                return;
            }
            ++count->recorded;
            if (Matches(*record, filter)) {
                ++count->matching;
                if (records->size() < most) {
                    records->append(*record);
                }
            }
        },
        [this, records, count, siteError](const OneShotEnd& end) {
            m_child = nullptr;
            if (end.why.isEmpty()) {
                emit loaded(*records, end.why, *count);
            } else {
                emit loaded({}, siteError->isEmpty() || end.stopped ? end.why : *siteError, {});
            }
        });
}

} // namespace station
