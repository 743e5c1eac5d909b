#include "cycle/dated_copy.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "core/file_reading.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace skyloupe {

namespace {

// A finished picture is at most 16384 × 16384 pixels in 24 bits, as a BMP with its headers.
constexpr qint64 MaximumPictureBytes = qint64(16384) * 16384 * 3 + qint64(16384) * 4 + 1024;
// The names that sort by time.
const QString SortableNameFormat = QStringLiteral("yyyy-MM-dd HH-mm-ss");

} // namespace

// A dated copy's name without its extension: its moment's text, with "-" for "/" and "\\".
QString datedName(const QDateTime& moment, const QLocale& locale) {
    QString name = dateTimeText(moment, FileNameSeparator, locale);
    name.replace(QLatin1Char('/'), FileNameSeparator);
    name.replace(QLatin1Char('\\'), FileNameSeparator);
    return name;
}

QString datedCopyPath(const QString& folder, const QString& finishedFile, const QDateTime& moment,
                      const QLocale& locale, CopyNames names) {
    const QString name = names == CopyNames::Sortable ? moment.toString(SortableNameFormat) : datedName(moment, locale);
    return QDir(folder).filePath(name + finishedFile.right(4));
}

Result<> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
                       const QLocale& locale, CopyNames names) {
    if (folder.trimmed().isEmpty()) {
        return Failure{QStringLiteral("no folder is chosen for the copies")};
    }
    if (!QDir(folder).exists()) {
        return Failure{QStringLiteral("the folder \"%1\" does not exist").arg(folder)};
    }
    const FileContents picture = readRegularFile(finishedFile, MaximumPictureBytes);
    if (picture.status != FileContents::Status::Read) {
        return Failure{QStringLiteral("\"%1\" cannot be read: %2")
                           .arg(finishedFile, picture.status == FileContents::Status::Missing
                                                  ? QStringLiteral("it is missing")
                                                  : picture.problem)};
    }
    try {
        writeNewFile(datedCopyPath(folder, finishedFile, moment, locale, names), picture.bytes);
    } catch (const std::runtime_error& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return {};
}

QDateTime datedCopyMoment(const QString& fileName, const QLocale& locale) {
    if (!fileName.endsWith(QStringLiteral(".jpg")) && !fileName.endsWith(QStringLiteral(".bmp"))) {
        return {};
    }
    const QString name = fileName.chopped(4);
    if (QDateTime sortable = QDateTime::fromString(name, SortableNameFormat);
        sortable.isValid() && sortable.toString(SortableNameFormat) == name) {
        return sortable;
    }
    // The name is read back as a moment by the formats that wrote it, with the "-" put in, and is
    // a copy's when that moment's name is the very same text.
    QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    dateFormat.replace(QLatin1Char('/'), FileNameSeparator);
    dateFormat.replace(QLatin1Char('\\'), FileNameSeparator);
    const QString timeFormat = longTimeFormat(locale, FileNameSeparator);
    for (const QString& format : {dateFormat + QLatin1Char(' ') + timeFormat, dateFormat}) {
        QDateTime moment = locale.toDateTime(name, format);
        if (moment.isValid() && datedName(moment, locale) == name) {
            // A year of two digits reads as one of the 1900s; copies are of this century.
            return moment.date().year() < 2000 && !dateFormat.contains(QStringLiteral("yyyy")) ? moment.addYears(100)
                                                                                               : moment;
        }
    }
    return {};
}

CopiesRemoved DatedCopyNames::keepWithin(const QString& folder, const CopyLimits& limits, const QDateTime& now) {
    CopiesRemoved removed;
    if (limits.isOff() || folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
        return removed;
    }
    struct Copy {
        QString path;
        QDateTime written;
        qint64 bytes;
    };
    std::vector<Copy> copies;
    QHash<QString, QDateTime> moments;
    const QFileInfoList entries = QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo& entry : entries) {
        const QString name = entry.fileName();
        const auto known = m_moments.constFind(name);
        const QDateTime moment = known != m_moments.cend() ? *known : datedCopyMoment(name, m_locale);
        moments.insert(name, moment);
        const bool isDateAlone = moment.isValid() && moment.time() == QTime(0, 0);
        if (moment.isValid() && (!isDateAlone || entry.lastModified().date() == moment.date())) {
            copies.push_back({entry.filePath(), entry.lastModified(), entry.size()});
        }
    }
    m_moments = std::move(moments);
    // Newest first; the same time is ordered by name, so that the order never changes between runs.
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.written != b.written ? a.written > b.written : a.path > b.path;
    });
    const QDateTime oldestKept = now.addDays(-qint64(limits.days));
    const qint64 byteLimit = qint64(limits.megabytes) * 1024 * 1024;
    qint64 keptBytes = 0;
    bool isFull = false; // once a copy does not fit, no older one is kept
    for (const Copy& copy : copies) {
        isFull = isFull || (limits.megabytes > 0 && keptBytes + copy.bytes > byteLimit);
        if (!isFull && !(limits.days > 0 && copy.written < oldestKept)) {
            keptBytes += copy.bytes;
            continue;
        }
        QFile file(copy.path);
        if (file.remove()) {
            ++removed.count;
        } else if (removed.problem.isEmpty()) {
            removed.problem = QStringLiteral("\"%1\" cannot be removed: %2").arg(copy.path, file.errorString());
        }
    }
    return removed;
}

} // namespace skyloupe
