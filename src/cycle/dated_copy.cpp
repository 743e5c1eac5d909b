#include "cycle/dated_copy.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "core/file_reading.h"
#include "core/zmienne.h"
#include "cycle/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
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

Result<QString> keepDatedCopy(const QString& finishedFile, const QString& folder, const QDateTime& moment,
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
    const QString path = datedCopyPath(folder, finishedFile, moment, locale, names);
    try {
        writeNewFile(path, picture.bytes);
    } catch (const std::runtime_error& error) {
        return Failure{QString::fromUtf8(error.what())};
    }
    return path;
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

QString writtenCopiesPath() {
    return StateDir.isEmpty() ? QString() : QDir(StateDir).filePath(QStringLiteral("written-copies.txt"));
}

namespace {

const QByteArray RecordHeader = QByteArrayLiteral("skyloupe-uploader written copies 1");
constexpr qint64 MaximumRecordBytes = qint64(64) * 1024 * 1024;

QByteArray encodedName(const QString& path) {
    return QFile::encodeName(path);
}

// What the record knows of a file: its kind, owner, size and time, without following a link.
struct FileFacts {
    bool isThere = false;
    bool isOurs = false; // a regular file (not a link) of this user, not read-only
    qint64 bytes = 0;
    qint64 modifiedNs = 0;
};

FileFacts factsOf(const struct stat& found) {
    FileFacts facts;
    facts.isThere = true;
    facts.isOurs = S_ISREG(found.st_mode) && found.st_uid == ::geteuid() && (found.st_mode & S_IWUSR) != 0;
    facts.bytes = found.st_size;
    facts.modifiedNs = qint64(found.st_mtim.tv_sec) * 1'000'000'000 + found.st_mtim.tv_nsec;
    return facts;
}

FileFacts factsAt(int folderFd, const QString& name) {
    struct stat found {};
    if (::fstatat(folderFd, encodedName(name).constData(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return factsOf(found);
}

// The record file's identity as read or written: when another writer replaced it, it differs.
QByteArray recordSignature(const QString& path) {
    struct stat found {};
    if (::stat(encodedName(path).constData(), &found) != 0) {
        return {};
    }
    return QByteArray::number(qulonglong(found.st_ino)) + ' ' + QByteArray::number(qlonglong(found.st_size)) + ' ' +
           QByteArray::number(qlonglong(found.st_mtim.tv_sec)) + '.' +
           QByteArray::number(qlonglong(found.st_mtim.tv_nsec));
}

// An open folder, or -1.
class FolderHandle {
public:
    explicit FolderHandle(const QString& path)
        : m_fd(::open(encodedName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~FolderHandle() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

} // namespace

Result<> WrittenCopies::load() {
    const QByteArray signature = recordSignature(m_recordPath);
    if (!signature.isEmpty() && signature == m_loadedSignature) {
        return {};
    }
    // Known again only once it is read whole: a record that cannot be read is never written over.
    m_entries.clear();
    m_loadedSignature.clear();
    const FileContents file = readRegularFile(m_recordPath, MaximumRecordBytes);
    if (file.status == FileContents::Status::Missing) {
        return {};
    }
    if (file.status != FileContents::Status::Read) {
        return Failure{QStringLiteral("the record of the written copies \"%1\" cannot be read: %2")
                           .arg(m_recordPath, file.problem)};
    }
    // A line that cannot be read is left out: what it named is then never removed.
    const QList<QByteArray> lines = file.bytes.split('\n');
    if (lines.value(0) != RecordHeader) {
        return Failure{
            QStringLiteral("the record of the written copies \"%1\" is not one of this program's; it is left as it "
                           "is (remove it to start a new record)")
                .arg(m_recordPath)};
    }
    QString folder;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("folder ")) {
            folder = QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(7)));
            continue;
        }
        const QList<QByteArray> fields = line.split(' ');
        bool isSize = false;
        bool isTime = false;
        Entry entry{folder, QString::fromUtf8(QByteArray::fromPercentEncoding(fields.value(2))),
                    fields.value(0).toLongLong(&isSize), fields.value(1).toLongLong(&isTime)};
        if (fields.size() == 3 && isSize && isTime && !folder.isEmpty() && !entry.name.isEmpty() &&
            !entry.name.contains(QLatin1Char('/')) && entry.name != QStringLiteral("..") &&
            entry.name != QStringLiteral(".")) {
            m_entries.push_back(std::move(entry));
        }
    }
    m_loadedSignature = signature;
    return {};
}

QByteArray WrittenCopies::text() const {
    QByteArray text = RecordHeader + '\n';
    QString folder;
    for (const Entry& entry : m_entries) {
        if (entry.folder != folder) {
            folder = entry.folder;
            text += "folder " + folder.toUtf8().toPercentEncoding("/") + '\n';
        }
        text += QByteArray::number(entry.bytes) + ' ' + QByteArray::number(entry.modifiedNs) + ' ' +
                entry.name.toUtf8().toPercentEncoding() + '\n';
    }
    return text;
}

Result<> WrittenCopies::update(const std::function<bool(std::vector<Entry>&)>& change) {
    if (m_recordPath.isEmpty()) {
        return Failure{QStringLiteral("there is no state folder to keep the record of the written copies in")};
    }
    const QString lockPath = m_recordPath + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(m_recordPath).absolutePath());
    const int lock = ::open(encodedName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        return Failure{QStringLiteral("the record of the written copies cannot be locked (\"%1\": %2)")
                           .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    Result<> outcome = load();
    if (outcome && change(m_entries)) {
        // Grouped by folder, oldest first in each.
        std::stable_sort(m_entries.begin(), m_entries.end(), [](const Entry& a, const Entry& b) {
            return a.folder != b.folder ? a.folder < b.folder : a.modifiedNs < b.modifiedNs;
        });
        try {
            writeStateFile(m_recordPath, text(), FilePermissions::OwnerOnly, FileDurability::Replace);
            m_loadedSignature = recordSignature(m_recordPath);
        } catch (const std::runtime_error& error) {
            m_loadedSignature.clear();
            outcome = Failure{QString::fromUtf8(error.what())};
        }
    }
    ::close(lock); // and with it the lock
    return outcome;
}

Result<> WrittenCopies::add(const QString& path) {
    const QFileInfo written(path);
    const QString folder = written.absoluteDir().canonicalPath();
    struct stat found {};
    if (folder.isEmpty() || ::lstat(encodedName(path).constData(), &found) != 0 || !S_ISREG(found.st_mode)) {
        return Failure{QStringLiteral("\"%1\" is not there to be recorded").arg(path)};
    }
    const FileFacts facts = factsOf(found);
    bool isFull = false;
    Result<> outcome = update([&](std::vector<Entry>& entries) {
        std::erase_if(entries,
                      [&](const Entry& entry) { return entry.folder == folder && entry.name == written.fileName(); });
        entries.push_back({folder, written.fileName(), facts.bytes, facts.modifiedNs});
        if (entries.size() > std::size_t(MaximumEntries)) {
            // The oldest are forgotten: they stay where they are.
            std::sort(entries.begin(), entries.end(),
                      [](const Entry& a, const Entry& b) { return a.modifiedNs > b.modifiedNs; });
            entries.resize(std::size_t(MaximumEntries));
            isFull = true;
        }
        return true;
    });
    if (outcome && isFull) {
        return Failure{QStringLiteral("the record of the written copies holds its most, %1 files; older copies are no "
                                      "longer removed by the copies' limits")
                           .arg(MaximumEntries)};
    }
    return outcome;
}

CopiesRemoved WrittenCopies::keepWithin(const QString& folder, const CopyLimits& limits, const QDateTime& now) {
    CopiesRemoved removed;
    if (limits.isOff() || folder.trimmed().isEmpty() || !QFileInfo(folder).isDir()) {
        return removed;
    }
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    const FolderHandle handle(canonical);
    if (canonical.isEmpty() || handle.fd() < 0) {
        return removed;
    }
    const qint64 oldestKeptNs = now.addDays(-qint64(limits.days)).toMSecsSinceEpoch() * 1'000'000;
    const qint64 byteLimit = qint64(limits.megabytes) * 1024 * 1024;
    const Result<> outcome = update([&](std::vector<Entry>& entries) {
        const std::size_t before = entries.size();
        // Still the file written: counted, and removed when the limits say so. Gone, replaced or
        // turned into a link: forgotten. Made read-only or given to another user: kept, and not counted.
        std::vector<std::size_t> candidates;
        std::vector<bool> isForgotten(entries.size(), false);
        QHash<QString, bool> isFolderGone; // the folders of former copies, by name
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const Entry& entry = entries[i];
            if (entry.folder != canonical) {
                auto gone = isFolderGone.find(entry.folder);
                if (gone == isFolderGone.end()) {
                    struct stat found {};
                    gone = isFolderGone.insert(
                        entry.folder, ::lstat(encodedName(entry.folder).constData(), &found) != 0 && errno == ENOENT);
                }
                isForgotten[i] = *gone;
                continue;
            }
            const FileFacts facts = factsAt(handle.fd(), entry.name);
            if (!facts.isThere || facts.bytes != entry.bytes || facts.modifiedNs != entry.modifiedNs) {
                isForgotten[i] = true;
            } else if (facts.isOurs) {
                candidates.push_back(i);
            }
        }
        // Newest first; the same time is ordered by name, so that the order never changes between runs.
        std::sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
            return entries[a].modifiedNs != entries[b].modifiedNs ? entries[a].modifiedNs > entries[b].modifiedNs
                                                                  : entries[a].name > entries[b].name;
        });
        qint64 keptBytes = 0;
        bool isFull = false; // once a copy does not fit, no older one is kept
        for (const std::size_t i : candidates) {
            const Entry& entry = entries[i];
            isFull = isFull || (limits.megabytes > 0 && keptBytes + entry.bytes > byteLimit);
            if (!isFull && !(limits.days > 0 && entry.modifiedNs < oldestKeptNs)) {
                keptBytes += entry.bytes;
                continue;
            }
            // Looked at again just before it goes.
            const FileFacts facts = factsAt(handle.fd(), entry.name);
            if (!facts.isOurs || facts.bytes != entry.bytes || facts.modifiedNs != entry.modifiedNs) {
                continue;
            }
            if (::unlinkat(handle.fd(), encodedName(entry.name).constData(), 0) == 0) {
                ++removed.count;
                isForgotten[i] = true;
            } else if (errno == ENOENT) {
                isForgotten[i] = true;
            } else if (removed.problem.isEmpty()) {
                removed.problem =
                    QStringLiteral("\"%1\" cannot be removed: %2")
                        .arg(QDir(canonical).filePath(entry.name), QString::fromLocal8Bit(std::strerror(errno)));
            }
        }
        std::size_t index = 0;
        std::erase_if(entries, [&](const Entry&) { return isForgotten[index++]; });
        return entries.size() != before;
    });
    if (!outcome && removed.problem.isEmpty()) {
        removed.problem = outcome.reason();
    }
    return removed;
}

} // namespace skyloupe
