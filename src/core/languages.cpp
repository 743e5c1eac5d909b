#include "core/languages.h"

#include <QFile>

namespace skyloupe {

LanguageFile::LanguageFile(QString filePath) : m_filePath(std::move(filePath)) {}

QString LanguageFile::uiText(const QString& key) const {
    return readValue(QStringLiteral("language"), key, QString());
}

QString LanguageFile::readValue(const QString& section, const QString& key, const QString& defaultValue) const {
    QFile file(m_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return defaultValue;
    }
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF))) {
        text.remove(0, 1);
    }
    bool inSection = false;
    for (QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
            inSection = line.sliced(1, line.size() - 2).trimmed().compare(section, Qt::CaseInsensitive) == 0;
            continue;
        }
        if (!inSection) {
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0 || line.first(equals).trimmed().compare(key, Qt::CaseInsensitive) != 0) {
            continue;
        }
        QStringView value = line.sliced(equals + 1).trimmed();
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front()) {
            value = value.sliced(1, value.size() - 2);
        }
        qsizetype length = std::min(value.size(), MaxValueLength);
        // A character outside the basic plane takes two UTF-16 units; the cut never parts them.
        if (length < value.size() && value[length - 1].isHighSurrogate()) {
            --length;
        }
        return value.first(length).toString();
    }
    return defaultValue;
}

} // namespace skyloupe
