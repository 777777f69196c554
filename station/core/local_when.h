// A moment the site tells in UTC, said in the bench's local time as briefly as it can be
// without doubt: the day only when it is not today, the year only when it is not this one.
#pragma once

#include <QDateTime>
#include <QString>

namespace station {

// An ISO 8601 time ("2027-01-02T10:42:00.000Z"); invalid when it is none.
QDateTime TimeOfIso(const QString& text);
// "10:42" today, "2 Jan 10:42" another day of this year, "2 Jan 2026 10:42" before.
QString LocalTimeInWords(const QDateTime& when, const QDateTime& now);
// "2 Jan", or "2 Jan 2026" in another year than now's.
QString LocalDateInWords(const QDateTime& when, const QDateTime& now);

} // namespace station
