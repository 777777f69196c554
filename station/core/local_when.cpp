#include "station/core/local_when.h"

#include <QLocale>

namespace station {

QDateTime TimeOfIso(const QString& text) {
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QString LocalDateInWords(const QDateTime& when, const QDateTime& now) {
    const QDate day = when.toLocalTime().date();
    // The operator's messages are English: so are the months' names.
    return QLocale::c().toString(day, day.year() == now.toLocalTime().date().year()
                                          ? QStringLiteral("d MMM")
                                          : QStringLiteral("d MMM yyyy"));
}

QString LocalTimeInWords(const QDateTime& when, const QDateTime& now) {
    const QDateTime local = when.toLocalTime();
    const QString time = QLocale::c().toString(local.time(), QStringLiteral("HH:mm"));
    if (local.date() == now.toLocalTime().date()) {
        return time;
    }
    return LocalDateInWords(when, now) + QLatin1Char(' ') + time;
}

} // namespace station
