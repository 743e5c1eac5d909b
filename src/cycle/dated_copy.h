#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QHash>
#include <QLocale>
#include <QString>

namespace skyloupe {

// How the dated copies are named: by the date and time as the locale writes them (the designed
// names), or as "YYYY-MM-DD HH-MM-SS", which sorts by time in any file manager.
enum class CopyNames : qint32 { LocaleDateTime = 0, Sortable = 1 };

// Where the dated copy of `finishedFile` taken at `moment` goes: `folder`, "/", the date and time
// (the locale's short date and long time, "-" between hours, minutes and seconds, and "-" for any
// "/" or "\" of the date format, which would otherwise name folders; or the sortable form), and
// the finished file's extension with its dot.
QString datedCopyPath(const QString& folder, const QString& finishedFile, const QDateTime& moment,
                      const QLocale& locale = QLocale(), CopyNames names = CopyNames::LocaleDateTime);

// Copies `finishedFile` to its dated name in `folder`. Never replaces a file and never leaves a
// partial one. Fails with why no copy was made.
Result<> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
                       const QLocale& locale = QLocale(), CopyNames names = CopyNames::LocaleDateTime);

// The moment a dated copy named `fileName` (without a folder) was taken, when the name is one that
// datedCopyPath gives in `locale` in either naming: the date and time text of that moment, exactly,
// and ".jpg" or ".bmp". Invalid for any other name.
QDateTime datedCopyMoment(const QString& fileName, const QLocale& locale = QLocale());

// How many dated copies are kept: those at most `days` old, and the newest whose sizes add up to at
// most `megabytes` MiB. 0 leaves that limit off.
struct CopyLimits {
    qint32 days = 0;
    qint32 megabytes = 0;
    bool isOff() const { return days <= 0 && megabytes <= 0; }
};

// What keeping the limits did: how many copies went, and why one that should have gone did not.
struct CopiesRemoved {
    int count = 0;
    QString problem;
};

// Keeps the dated copies of a folder within limits. It remembers the names it has read, so that a
// folder of many copies costs a listing each cycle, not the reading of every name.
class DatedCopyNames {
public:
    explicit DatedCopyNames(const QLocale& locale = QLocale()) : m_locale(locale) {}

    // Removes the oldest dated copies in `folder` (by the time each was written) until both limits
    // hold. Only regular files with a dated copy's name are counted and removed (one named by a date
    // alone, as a copy taken at midnight is, only when it was written on that date); nothing else in
    // the folder is touched. A folder not given, or not there, is left alone.
    CopiesRemoved keepWithin(const QString& folder, const CopyLimits& limits, const QDateTime& now);

private:
    QLocale m_locale;
    QHash<QString, QDateTime> m_moments; // the names of the last listing, and their moments
};

} // namespace skyloupe
