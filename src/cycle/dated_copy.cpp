#include "cycle/dated_copy.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "core/file_reading.h"

#include <QDir>

#include <stdexcept>

namespace skyloupe {

namespace {

// A finished picture is at most 16384 × 16384 pixels in 24 bits, as a BMP with its headers.
constexpr qint64 MaximumPictureBytes = qint64(16384) * 16384 * 3 + qint64(16384) * 4 + 1024;

} // namespace

QString datedCopyPath(const QString& folder, const QString& finishedFile, const QDateTime& moment,
                      const QLocale& locale) {
    QString name = dateTimeText(moment, FileNameSeparator, locale);
    name.replace(QLatin1Char('/'), FileNameSeparator);
    name.replace(QLatin1Char('\\'), FileNameSeparator);
    return QDir(folder).filePath(name + finishedFile.right(4));
}

Result<> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
                       const QLocale& locale) {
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
        writeNewFile(datedCopyPath(folder, finishedFile, moment, locale), picture.bytes);
    } catch (const std::runtime_error& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return {};
}

} // namespace skyloupe
