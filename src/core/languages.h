#pragma once

#include <QString>

namespace skyloupe {

// One language file: texts looked up by key in its [language] section. The file is read at every
// call and never cached, so an edited file takes effect at the next lookup. Safe to use from any thread.
class LanguageFile final {
public:
    // Values longer than this many UTF-16 units are cut (before a character that would not fit whole).
    static constexpr qsizetype MaxValueLength = 1023;

    // Only records the path; the file is neither opened nor checked.
    explicit LanguageFile(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // The key's text in the [language] section; empty when the file, the section or the key is missing.
    QString uiText(const QString& key) const;

    // The key's value in `section`, or `defaultValue` when the file, the section or the key is missing.
    // Section and key names match without regard to case; blanks around the value and one pair of
    // matching quotes around it are removed; lines starting with ';' are comments.
    QString readValue(const QString& section, const QString& key, const QString& defaultValue) const;

private:
    QString m_filePath;
};

} // namespace skyloupe
