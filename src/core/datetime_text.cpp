#include "core/datetime_text.h"

#include <vector>

namespace skyloupe {

namespace {

struct FormatToken {
    enum Kind { Field, Literal } kind;
    QString text; // a field's pattern letters, or a literal's text as written (quotes included)
};

bool isFieldLetter(QChar ch) {
    return QStringLiteral("hHmszaApPt").contains(ch);
}

std::vector<FormatToken> tokenize(const QString& format) {
    std::vector<FormatToken> tokens;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar ch = format.at(i);
        qsizetype end = i + 1;
        FormatToken::Kind kind = FormatToken::Literal;
        if (ch == QLatin1Char('\'')) {
            while (end < format.size() && format.at(end) != QLatin1Char('\'')) {
                ++end;
            }
            end = std::min(end + 1, format.size());
        } else if (isFieldLetter(ch)) {
            kind = FormatToken::Field;
            while (end < format.size() && format.at(end) == ch) {
                ++end;
            }
        } else {
            while (end < format.size() && !isFieldLetter(format.at(end)) && format.at(end) != QLatin1Char('\'')) {
                ++end;
            }
        }
        tokens.push_back({kind, format.mid(i, end - i)});
        i = end;
    }
    return tokens;
}

bool isClockField(const FormatToken& token) {
    return token.kind == FormatToken::Field && QStringLiteral("hHms").contains(token.text.front());
}

bool isTimeZone(const FormatToken& token) {
    return token.kind == FormatToken::Field && token.text.front() == QLatin1Char('t');
}

bool isBlank(const FormatToken& token) {
    return token.kind == FormatToken::Literal && token.text.trimmed().isEmpty();
}

} // namespace

QString longTimeFormat(const QLocale& locale, QChar separator) {
    std::vector<FormatToken> tokens = tokenize(locale.timeFormat(QLocale::LongFormat));
    std::vector<FormatToken> kept;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!isTimeZone(tokens[i])) {
            kept.push_back(tokens[i]);
            continue;
        }
        // Drop the blank that joined the time zone to the rest.
        if (!kept.empty() && isBlank(kept.back())) {
            kept.pop_back();
        } else if (i + 1 < tokens.size() && isBlank(tokens[i + 1])) {
            ++i;
        }
    }
    const QString separatorText = separator.isLetter() ? QStringLiteral("'%1'").arg(separator) : QString(separator);
    QString format;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        const bool betweenClockFields = kept[i].kind == FormatToken::Literal && i > 0 && i + 1 < kept.size() &&
                                        isClockField(kept[i - 1]) && isClockField(kept[i + 1]);
        format += betweenClockFields ? separatorText : kept[i].text;
    }
    return format.trimmed();
}

QString timeText(const QTime& time, QChar separator, const QLocale& locale) {
    return locale.toString(time, longTimeFormat(locale, separator));
}

QString dateTimeText(const QDateTime& moment, QChar separator, const QLocale& locale) {
    QString date = locale.toString(moment.date(), QLocale::ShortFormat);
    const QTime time = moment.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0) {
        return date;
    }
    return date + QLatin1Char(' ') + timeText(time, separator, locale);
}

} // namespace skyloupe
