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

std::optional<HistoryRecord> RecordOfLine(const QByteArray& line) {
    const QJsonDocument document = QJsonDocument::fromJson(line);
    const QJsonObject event = document.object();
    if (event.value(QLatin1String("event")).toString() != QLatin1String("history")) {
        return std::nullopt;
    }
    HistoryRecord record;
    record.id = event.value(QLatin1String("id")).toInteger();
    record.started = TextOrEmpty(event, "started");
    record.ended = TextOrEmpty(event, "ended");
    record.port = TextOrEmpty(event, "port");
    record.model = TextOrEmpty(event, "model");
    record.usbVendor = TextOrEmpty(event, "usb_vendor");
    record.usbProduct = TextOrEmpty(event, "usb_product");
    record.serial = TextOrEmpty(event, "usb_serial");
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

bool Matches(const HistoryRecord& record, const HistoryFilter& filter) {
    return record.serial.contains(filter.serial, Qt::CaseInsensitive) &&
           record.model.contains(filter.model, Qt::CaseInsensitive) &&
           (filter.outcome.isEmpty() || record.outcome == filter.outcome);
}

QByteArray HistoryCsv(const QList<HistoryRecord>& records) {
    QByteArray csv = "id,started,ended,port,model,usb_vendor,usb_product,serial,outcome,status,"
                     "reason,files,set\r\n";
    for (const HistoryRecord& record : records) {
        const QList<QByteArray> fields{
            QByteArray::number(record.id), CsvField(record.started),
            CsvField(record.ended),        CsvField(record.port),
            CsvField(record.model),        CsvField(record.usbVendor),
            CsvField(record.usbProduct),   CsvField(record.serial),
            CsvField(record.outcome),      QByteArray::number(record.status),
            CsvField(record.reason),       CsvField(FilesInWords(record.files)),
            CsvField(SetsInWords(record))};
        csv += fields.join(',') + "\r\n";
    }
    return csv;
}

HistoryReader::HistoryReader(QString fwloadProgram, int deadlineMs, QObject* parent)
    : QObject(parent), m_fwloadProgram(std::move(fwloadProgram)), m_deadlineMs(deadlineMs) {}

void HistoryReader::Load(int most, const HistoryFilter& filter) {
    // A read still running is for what is no longer asked: it is stopped, its end not told.
    delete m_child;
    auto records = std::make_shared<QList<HistoryRecord>>();
    auto count = std::make_shared<HistoryCount>();
    // The whole history, newest first: a filter finds the oldest run too.
    m_child = RunOneShot(
        this,
        {QStringLiteral("fwload --history"),
         QFile::encodeName(m_fwloadProgram),
         {"--history", "--json"},
         m_deadlineMs},
        [records, count, filter, most](const QByteArray& line) {
            const std::optional<HistoryRecord> record = RecordOfLine(line);
            if (!record) {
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
        [this, records, count](const OneShotEnd& end) {
            m_child = nullptr;
            if (end.why.isEmpty()) {
                emit loaded(*records, end.why, *count);
            } else {
                emit loaded({}, end.why, {});
            }
        });
}

} // namespace station
