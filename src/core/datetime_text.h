#pragma once

#include <QChar>
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace skyloupe {

// Separators between hours, minutes and seconds.
inline constexpr QChar ClockSeparator = u':';    // overlay, transfer log, last upload time
inline constexpr QChar FileNameSeparator = u'-'; // names of the dated copies

// The locale's long time format with the time zone removed and `separator` between the clock fields.
QString longTimeFormat(const QLocale& locale, QChar separator);

// The time in the locale's long time format without its time-zone part, with `separator`
// between hours, minutes and seconds.
QString timeText(const QTime& time, QChar separator, const QLocale& locale = QLocale());

// The date in the locale's short date format, one blank and timeText(); at exactly 00:00:00 the
// time is left out and the date stands alone.
QString dateTimeText(const QDateTime& moment, QChar separator, const QLocale& locale = QLocale());

} // namespace skyloupe
