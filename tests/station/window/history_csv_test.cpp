// The history's CSV export through the dialog, byte for byte: a cell a spreadsheet would
// evaluate as a formula (a device's own USB serial number can be one) is written to stay
// text, RFC 4180's quoting kept; other cells are written as they are.
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

#include "station/ui/history_dialog.h"

namespace stationtest {
namespace {

using station::HistoryRecord;

const QByteArray HEADER = "id,started,ended,port,model,usb_vendor,usb_product,serial,outcome,"
                          "status,reason,files,set\r\n";

// A run whose texts need nothing done to them.
HistoryRecord PlainRun() {
    HistoryRecord record;
    record.id = 7;
    record.started = QStringLiteral("2026-12-16T09:50:07.000Z");
    record.ended = QStringLiteral("2026-12-16T09:51:07.000Z");
    record.port = QStringLiteral("/dev/ttyACM0");
    record.model = QStringLiteral("PX41DN");
    record.usbVendor = QStringLiteral("1234");
    record.usbProduct = QStringLiteral("5678");
    record.serial = QStringLiteral("0042A1");
    record.outcome = QStringLiteral("updated");
    record.files.append({QStringLiteral("firmware"), QStringLiteral("/bench/PX41DN.EFM"),
                         std::nullopt, QString(), 0});
    return record;
}
// Its row as exported, a field apiece: reason and set empty.
const QList<QByteArray> PLAIN_ROW{"7",
                                  "2026-12-16T09:50:07.000Z",
                                  "2026-12-16T09:51:07.000Z",
                                  "/dev/ttyACM0",
                                  "PX41DN",
                                  "1234",
                                  "5678",
                                  "0042A1",
                                  "updated",
                                  "0",
                                  "",
                                  "\"firmware: /bench/PX41DN.EFM, 0 sent\"",
                                  ""};

using Setter = std::function<void(HistoryRecord&, const QString&)>;

struct Column {
    int at; // in the export's row
    Setter set;
};

const Column STARTED{1, [](HistoryRecord& r, const QString& v) { r.started = v; }};
const Column ENDED{2, [](HistoryRecord& r, const QString& v) { r.ended = v; }};
const Column PORT{3, [](HistoryRecord& r, const QString& v) { r.port = v; }};
const Column MODEL{4, [](HistoryRecord& r, const QString& v) { r.model = v; }};
const Column VENDOR{5, [](HistoryRecord& r, const QString& v) { r.usbVendor = v; }};
const Column PRODUCT{6, [](HistoryRecord& r, const QString& v) { r.usbProduct = v; }};
const Column SERIAL{7, [](HistoryRecord& r, const QString& v) { r.serial = v; }};
const Column OUTCOME{8, [](HistoryRecord& r, const QString& v) { r.outcome = v; }};
const Column REASON{10, [](HistoryRecord& r, const QString& v) { r.reason = v; }};
// The files' cell starts with the file's kind.
const Column FILES{11, [](HistoryRecord& r, const QString& v) { r.files[0].kind = v; }};
// The set's cell starts with its name.
const Column SET{12, [](HistoryRecord& r, const QString& v) {
                     r.files[0].set = station::HistorySet{v, QStringLiteral("2.4.1"),
                                                          QStringLiteral("4E5C3A1B2D6F7089")};
                 }};

struct Case {
    const char* what;
    Column column;
    QString value;
    QByteArray cell; // as exported
};

TEST(HistoryCsvTest, ACellASpreadsheetWouldEvaluateIsExportedAsText) {
    const Case cases[] = {
        {"a serial number that links out", SERIAL,
         QStringLiteral(R"(=HYPERLINK("http://127.0.0.1/","x"))"),
         R"csv("'=HYPERLINK(""http://127.0.0.1/"",""x"")")csv"},
        {"a model that is a command", MODEL, QStringLiteral("+cmd"), "'+cmd"},
        {"a reason that is a function", REASON, QStringLiteral("@SUM(1)"), "'@SUM(1)"},
        {"a port that is a sum", PORT, QStringLiteral("=1+1"), "'=1+1"},
        {"a value that looks negative stays readable", SERIAL, QStringLiteral("-5"), "'-5"},
        {"a vendor after a space", VENDOR, QStringLiteral(" =1+1"), "' =1+1"},
        {"a product after a double quote", PRODUCT, QStringLiteral("\"=1+1"), R"("'""=1+1")"},
        {"a serial number after a single quote", SERIAL, QStringLiteral("'=1+1"), "''=1+1"},
        {"a start after a tab", STARTED, QStringLiteral("\t=1+1"), "'\t=1+1"},
        {"an end after a carriage return", ENDED, QStringLiteral("\r=1+1"), "\"'\r=1+1\""},
        {"a tab alone first", MODEL, QStringLiteral("\tPX41DN"), "'\tPX41DN"},
        {"an outcome", OUTCOME, QStringLiteral("=failed"), "'=failed"},
        {"a set's name that is a sum", SET, QStringLiteral("=1+1"), "'=1+1 2.4.1"},
        {"a set's name after a space", SET, QStringLiteral(" @SUM(1)"), "' @SUM(1) 2.4.1"},
        {"a file's kind", FILES, QStringLiteral("@kind"), "\"'@kind: /bench/PX41DN.EFM, 0 sent\""},
        // Left as they are: nothing first that a spreadsheet evaluates.
        {"a sign inside", MODEL, QStringLiteral("PX-41=A+B@C"), "PX-41=A+B@C"},
        {"a plain file", FILES, QStringLiteral("firmware"),
         "\"firmware: /bench/PX41DN.EFM, 0 sent\""},
        {"a set", SET, QStringLiteral("PX41DN-update"), "PX41DN-update 2.4.1"},
        {"a set's name with a comma", SET, QStringLiteral("PX41DN,update"),
         "\"PX41DN,update 2.4.1\""},
        {"a quoted word", SERIAL, QStringLiteral("\"SN\" 1"), R"("""SN"" 1")"},
        {"an empty reason", REASON, QString(), ""},
    };
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("history.csv"));
    station::HistoryDialog dialog{QString(), 0};
    for (const Case& c : cases) {
        HistoryRecord record = PlainRun();
        c.column.set(record, c.value);
        dialog.SetRecords({record}, {});
        ASSERT_TRUE(dialog.ExportTo(file)) << c.what;
        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << c.what;
        QList<QByteArray> row = PLAIN_ROW;
        row[c.column.at] = c.cell;
        // As text: a failure shows the bytes readably.
        EXPECT_EQ(written.readAll().toStdString(), (HEADER + row.join(',') + "\r\n").toStdString())
            << c.what;
    }
}

} // namespace
} // namespace stationtest
