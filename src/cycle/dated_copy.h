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

} // namespace skyloupe
