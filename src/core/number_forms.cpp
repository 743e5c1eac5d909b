#include "core/number_forms.h"

#include <QRegularExpression>
#include <QStringList>

#include <array>
#include <cmath>

namespace skyloupe {

namespace {

constexpr int DaysInWeek = 7;
constexpr qint32 EveryDayMask = (1 << DaysInWeek) - 1;
const std::array<const char*, DaysInWeek> DayNames = {"monday", "tuesday",  "wednesday", "thursday",
                                                      "friday", "saturday", "sunday"};

// The day's index from Monday, from its English name or the name's first three letters.
std::optional<int> dayIndex(const QString& word) {
    for (int day = 0; day < DaysInWeek; ++day) {
        const QString name = QString::fromLatin1(DayNames[day]);
        if (word == name || word == name.left(3)) {
            return day;
        }
    }
    return std::nullopt;
}

QString shortDayName(int day) {
    return QString::fromLatin1(DayNames[day]).left(3);
}

} // namespace

std::optional<qint32> parseTimeOfDay(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\s*(\\d{1,2}):(\\d{2})\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int hours = match.captured(1).toInt();
    const int minutes = match.captured(2).toInt();
    if (hours > 23 || minutes > 59) {
        return std::nullopt;
    }
    return hours * 60 + minutes;
}

QString timeOfDayText(qint32 minutes) {
    return QStringLiteral("%1:%2")
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

std::optional<qint32> parseDegrees(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\s*([+-]?)(\\d{1,3})(?:\\.(\\d{1,6}))?\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    // Whole and fraction apart, so that "52.1" is exactly 52100000 millionths.
    const qint64 whole = match.captured(2).toLongLong();
    const QString fraction = match.captured(3).leftJustified(6, QLatin1Char('0'));
    const qint64 microdegrees = whole * 1000000 + fraction.toLongLong();
    return static_cast<qint32>(match.captured(1) == QStringLiteral("-") ? -microdegrees : microdegrees);
}

QString degreesText(qint32 microdegrees) {
    const qint64 magnitude = std::abs(qint64(microdegrees));
    QString text = QString::number(magnitude / 1000000);
    const qint64 fraction = magnitude % 1000000;
    if (fraction != 0) {
        QString digits = QStringLiteral("%1").arg(fraction, 6, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0'))) {
            digits.chop(1);
        }
        text += QLatin1Char('.') + digits;
    }
    return microdegrees < 0 ? QLatin1Char('-') + text : text;
}

std::optional<qint32> parseWeekDays(const QString& text) {
    const QString words = text.trimmed().toLower();
    if (words == QStringLiteral("every day")) {
        return EveryDayMask;
    }
    if (words == QStringLiteral("none")) {
        return 0;
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList parts = words.split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return std::nullopt;
    }
    qint32 days = 0;
    for (const QString& part : parts) {
        const QStringList ends = part.split(QLatin1Char('-'));
        if (ends.size() > 2) {
            return std::nullopt;
        }
        const std::optional<int> first = dayIndex(ends.front());
        const std::optional<int> last = dayIndex(ends.back());
        if (!first || !last) {
            return std::nullopt;
        }
        for (int day = *first;; day = (day + 1) % DaysInWeek) {
            days |= 1 << day;
            if (day == *last) {
                break;
            }
        }
    }
    return days;
}

QString weekDaysText(qint32 days) {
    days &= EveryDayMask;
    if (days == EveryDayMask) {
        return QStringLiteral("every day");
    }
    if (days == 0) {
        return QStringLiteral("none");
    }
    QStringList runs;
    for (int day = 0; day < DaysInWeek;) {
        if ((days & (1 << day)) == 0) {
            ++day;
            continue;
        }
        int last = day;
        while (last + 1 < DaysInWeek && (days & (1 << (last + 1))) != 0) {
            ++last;
        }
        runs << (last - day >= 2 ? shortDayName(day) + QLatin1Char('-') + shortDayName(last)
                 : last > day    ? shortDayName(day) + QLatin1Char(',') + shortDayName(last)
                                 : shortDayName(day));
        day = last + 1;
    }
    return runs.join(QLatin1Char(','));
}

std::optional<qint32> parseColour(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^\\s*#([0-9a-fA-F]{6})\\s*$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const quint32 rgb = match.captured(1).toUInt(nullptr, 16);
    const quint32 red = (rgb >> 16) & 0xFF;
    const quint32 green = (rgb >> 8) & 0xFF;
    const quint32 blue = rgb & 0xFF;
    return qint32((blue << 16) | (green << 8) | red);
}

QString colourText(qint32 colour) {
    const quint32 bgr = quint32(colour);
    const quint32 rgb = ((bgr & 0xFF) << 16) | (bgr & 0xFF00) | ((bgr >> 16) & 0xFF);
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0')).toUpper();
}

const NumberForm TimeOfDayForm{"a time of day (HH:MM)", true, false, parseTimeOfDay, timeOfDayText};
const NumberForm DegreesForm{"degrees (for example 52.2297)", true, false, parseDegrees, degreesText};
const NumberForm WeekDaysForm{"days of the week (for example mon-fri,sun)", false, true, parseWeekDays, weekDaysText};
const NumberForm ColourForm{"a colour (#RRGGBB)", false, true, parseColour, colourText};

} // namespace skyloupe
