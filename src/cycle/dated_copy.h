#pragma once

#include "core/result.h"

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace skyloupe {

// Where the dated copy of `finishedFile` taken at `moment` goes: `folder`, "/", the date and time
// (the locale's short date and long time, "-" between hours, minutes and seconds, and "-" for any
// "/" or "\" of the date format, which would otherwise name folders), and the finished file's
// extension with its dot.
QString datedCopyPath(const QString& folder, const QString& finishedFile, const QDateTime& moment,
                      const QLocale& locale = QLocale());

// Copies `finishedFile` to its dated name in `folder`. Never replaces a file and never leaves a
// partial one. Fails with why no copy was made.
Result<> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
                       const QLocale& locale = QLocale());

// Whether `fileName` (without a folder) is a name that datedCopyPath gives in `locale`: the date and
// time text of some moment, exactly, and ".jpg" or ".bmp".
bool isDatedCopyName(const QString& fileName, const QLocale& locale = QLocale());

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

// Removes the oldest dated copies in `folder` (by the time each was written) until both limits hold.
// Only regular files with a dated copy's name are counted and removed; nothing else in the folder
// is touched.
CopiesRemoved keepCopiesWithin(const QString& folder, const CopyLimits& limits, const QDateTime& now,
                               const QLocale& locale = QLocale());

} // namespace skyloupe
