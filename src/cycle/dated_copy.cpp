#include "cycle/dated_copy.h"

#include "core/atomic_file.h"
#include "core/datetime_text.h"
#include "core/file_reading.h"
#include "core/program_state.h"
#include "core/unique_fd.h"
#include "cycle/state_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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

const QByteArray RecordHeader = QByteArrayLiteral("skyloupe-uploader written copies journal 1");
constexpr qint64 MaximumRecordBytes = qint64(64) * 1024 * 1024;
// The journal is replaced by the files it records once it holds more than twice as many lines as
// files, and this many more: a cycle then writes a few lines, and the whole record now and then.
constexpr qint64 CompactionSlack = 256;

QByteArray encodedName(const QString& path) {
    return QFile::encodeName(path);
}

QString systemError() {
    return QString::fromLocal8Bit(std::strerror(errno));
}

// What the record knows of a file: its kind, owner, size and time, without following a link.
struct FileFacts {
    bool isThere = false;
    bool isOurs = false; // a regular file (not a link) of this user, not read-only
    qint64 bytes = 0;
    qint64 modifiedNs = 0;
};

qint64 modifiedNsOf(const struct stat& found) {
    return qint64(found.st_mtim.tv_sec) * 1'000'000'000 + found.st_mtim.tv_nsec;
}

// Which file the record is, and how long: `Stamp` is the record's own type for it.
template <typename Stamp> Stamp stampOf(const struct stat& found) {
    return Stamp{quint64(found.st_dev), quint64(found.st_ino), qint64(found.st_size), modifiedNsOf(found)};
}

FileFacts factsOf(const struct stat& found) {
    FileFacts facts;
    facts.isThere = true;
    facts.isOurs = S_ISREG(found.st_mode) && found.st_uid == ::geteuid() && (found.st_mode & S_IWUSR) != 0;
    facts.bytes = found.st_size;
    facts.modifiedNs = modifiedNsOf(found);
    return facts;
}

FileFacts factsAt(int folderFd, const QString& name) {
    struct stat found {};
    if (::fstatat(folderFd, encodedName(name).constData(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
        return {};
    }
    return factsOf(found);
}

// A field of a journal line: percent-encoded UTF-8, spaces and line ends included. One that does
// not decode to exactly what the program writes is not read at all.
QByteArray encodedField(const QString& text, const QByteArray& kept = {}) {
    return text.toUtf8().toPercentEncoding(kept);
}

std::optional<QString> decodedField(const QByteArray& field, const QByteArray& kept = {}) {
    QString text = QString::fromUtf8(QByteArray::fromPercentEncoding(field));
    if (encodedField(text, kept) != field) {
        return std::nullopt;
    }
    return text;
}

std::optional<qint64> decodedNumber(const QByteArray& field) {
    bool isNumber = false;
    const qint64 number = field.toLongLong(&isNumber);
    if (!isNumber || QByteArray::number(number) != field) {
        return std::nullopt;
    }
    return number;
}

// The journal's lines, after its header:
//   add <size> <modification time in ns> <folder> <name>   a file written, as it was then
//   drop <folder> <name>                                   a file removed or forgotten
// Each line stands alone; the last for a place holds.
QByteArray addLine(const QString& folder, const QString& name, qint64 bytes, qint64 modifiedNs) {
    return "add " + QByteArray::number(bytes) + ' ' + QByteArray::number(modifiedNs) + ' ' + encodedField(folder, "/") +
           ' ' + encodedField(name) + '\n';
}

QByteArray dropLine(const QString& folder, const QString& name) {
    return "drop " + encodedField(folder, "/") + ' ' + encodedField(name) + '\n';
}

bool isFileName(const QString& name) {
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QStringLiteral("..") &&
           name != QStringLiteral(".");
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

void WrittenCopies::put(const Place& place, const Written& written) {
    m_entries[place] = written;
    m_pending += addLine(place.folder, place.name, written.bytes, written.modifiedNs);
    ++m_pendingLines;
}

void WrittenCopies::forget(const Place& place) {
    m_entries.erase(place);
    m_pending += dropLine(place.folder, place.name);
    ++m_pendingLines;
}

void WrittenCopies::replay(const QByteArray& line) {
    const QList<QByteArray> fields = line.split(' ');
    const bool isAdd = fields.value(0) == "add" && fields.size() == 5;
    const bool isDrop = fields.value(0) == "drop" && fields.size() == 3;
    if (!isAdd && !isDrop) {
        return;
    }
    const std::optional<QString> folder = decodedField(fields[fields.size() - 2], "/");
    const std::optional<QString> name = decodedField(fields[fields.size() - 1]);
    if (!folder || !folder->startsWith(QLatin1Char('/')) || !name || !isFileName(*name)) {
        return;
    }
    const Place place{*folder, *name};
    if (isDrop) {
        m_entries.erase(place);
        return;
    }
    const std::optional<qint64> bytes = decodedNumber(fields[1]);
    const std::optional<qint64> modifiedNs = decodedNumber(fields[2]);
    if (bytes && *bytes >= 0 && modifiedNs) {
        m_entries[place] = Written{*bytes, *modifiedNs};
    }
}

Result<> WrittenCopies::load() {
    struct stat found {};
    const bool isThere = ::stat(encodedName(m_recordPath).constData(), &found) == 0;
    const Stamp stamp = stampOf<Stamp>(found);
    if (isThere && m_loaded == stamp) {
        return {}; // as this object last left it
    }
    // Known again only once it is read whole: a record that cannot be read is never written over.
    m_entries.clear();
    m_loaded.reset();
    m_journalLines = 0;
    m_isTailCut = false;
    const FileContents file = readRegularFile(m_recordPath, MaximumRecordBytes);
    if (file.status == FileContents::Status::Missing) {
        return {};
    }
    if (file.status != FileContents::Status::Read) {
        return Failure{QStringLiteral("the record of the written copies \"%1\" cannot be read: %2")
                           .arg(m_recordPath, file.problem)};
    }
    const QByteArray& text = file.bytes;
    const qsizetype headerEnd = text.indexOf('\n');
    if (text.first(headerEnd < 0 ? text.size() : headerEnd) != RecordHeader) {
        return Failure{
            QStringLiteral("the record of the written copies \"%1\" is not one of this program's; it is left as it "
                           "is (remove it to start a new record)")
                .arg(m_recordPath)};
    }
    // A line that cannot be read is left out: what it named is then never removed.
    qsizetype start = headerEnd < 0 ? text.size() : headerEnd + 1;
    m_isTailCut = headerEnd < 0;
    while (start < text.size()) {
        const qsizetype end = text.indexOf('\n', start);
        if (end < 0) {
            m_isTailCut = true; // a line cut short by a crash: never taken for an entry
            break;
        }
        replay(text.sliced(start, end - start));
        ++m_journalLines;
        start = end + 1;
    }
    if (isThere && qint64(text.size()) == stamp.bytes) {
        m_loaded = stamp; // otherwise it changed while it was read, and is read again next time
    }
    return {};
}

Result<> WrittenCopies::append() {
    const auto failed = [this](const QString& why) {
        m_loaded.reset(); // what the file holds is read again
        return Failure{
            QStringLiteral("the record of the written copies \"%1\" cannot be written: %2").arg(m_recordPath, why)};
    };
    const UniqueFd file(
        ::open(encodedName(m_recordPath).constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
    struct stat found {};
    if (!file.isOpen() || ::fstat(file.get(), &found) != 0) {
        return failed(systemError());
    }
    const Stamp opened = stampOf<Stamp>(found);
    if (!S_ISREG(found.st_mode) || opened != m_loaded) {
        return failed(QStringLiteral("it changed while it was locked"));
    }
    // Whole lines in one write, each standing alone: a crash leaves at most the last one cut short.
    qsizetype written = 0;
    while (written < m_pending.size()) {
        const ssize_t wrote =
            ::write(file.get(), m_pending.constData() + written, std::size_t(m_pending.size() - written));
        if (wrote == 0 || (wrote < 0 && errno != EINTR)) {
            return failed(wrote == 0 ? QStringLiteral("nothing was written") : systemError());
        }
        written += std::max<ssize_t>(wrote, 0);
    }
    if (::fdatasync(file.get()) != 0 || ::fstat(file.get(), &found) != 0) {
        return failed(systemError());
    }
    m_loaded = stampOf<Stamp>(found);
    m_journalLines += m_pendingLines;
    return {};
}

Result<> WrittenCopies::compact() {
    QByteArray text = RecordHeader + '\n';
    for (const auto& [place, written] : m_entries) {
        text += addLine(place.folder, place.name, written.bytes, written.modifiedNs);
    }
    try {
        writeStateFile(m_recordPath, text, FilePermissions::OwnerOnly, FileDurability::Durable);
    } catch (const std::runtime_error& error) {
        m_loaded.reset();
        return Failure{QString::fromUtf8(error.what())};
    }
    struct stat found {};
    m_loaded.reset();
    if (::lstat(encodedName(m_recordPath).constData(), &found) == 0) {
        m_loaded = stampOf<Stamp>(found);
    }
    m_journalLines = qint64(m_entries.size());
    m_isTailCut = false;
    return {};
}

Result<> WrittenCopies::update(const std::function<void()>& change) {
    if (m_recordPath.isEmpty()) {
        return Failure{QStringLiteral("there is no state folder to keep the record of the written copies in")};
    }
    const QString lockPath = m_recordPath + QStringLiteral(".lock");
    QDir().mkpath(QFileInfo(m_recordPath).absolutePath());
    const int lock = ::open(encodedName(lockPath).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (lock < 0) {
        return Failure{QStringLiteral("the record of the written copies cannot be locked (\"%1\": %2)")
                           .arg(lockPath, systemError())};
    }
    while (::flock(lock, LOCK_EX) != 0 && errno == EINTR) {
    }
    Result<> outcome = load();
    if (outcome) {
        m_pending.clear();
        m_pendingLines = 0;
        change();
        // Written anew: a journal that ends in a line cut short (which would swallow the next line),
        // or that holds clearly more lines than files: more than twice as many, or more at all once
        // it nears the most that is read of it.
        const qint64 lines = m_journalLines + m_pendingLines;
        const qint64 files = qint64(m_entries.size());
        const bool isCompactionDue =
            m_isTailCut || (m_pendingLines > 0 && (!m_loaded || lines > 2 * files + CompactionSlack ||
                                                   (m_loaded->bytes + m_pending.size() > MaximumRecordBytes / 2 &&
                                                    lines > files + files / 4 + CompactionSlack)));
        if (isCompactionDue) {
            outcome = compact();
        } else if (m_pendingLines > 0) {
            outcome = append();
        }
        m_pending.clear();
        m_pendingLines = 0;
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
    Result<> outcome = update([&] {
        put({folder, written.fileName()}, {facts.bytes, facts.modifiedNs});
        while (m_entries.size() > std::size_t(MaximumEntries)) {
            // The oldest is forgotten: it stays where it is.
            const auto oldest = std::min_element(m_entries.begin(), m_entries.end(), [](const auto& a, const auto& b) {
                return a.second.modifiedNs < b.second.modifiedNs;
            });
            forget(oldest->first);
            isFull = true;
        }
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
    const Result<> outcome = update([&] {
        // Still the file written: counted, and removed when the limits say so. Gone, replaced or
        // turned into a link: forgotten. Made read-only or given to another user: kept, and not counted.
        using Recorded = std::map<Place, Written>::const_iterator;
        std::vector<Recorded> candidates;
        std::vector<Place> forgotten;
        QString otherFolder; // the folder of former copies last looked at, and whether it is gone
        bool isOtherFolderGone = false;
        for (auto entry = m_entries.cbegin(); entry != m_entries.cend(); ++entry) {
            const Place& place = entry->first;
            if (place.folder != canonical) {
                if (place.folder != otherFolder) {
                    otherFolder = place.folder;
                    struct stat found {};
                    isOtherFolderGone = ::lstat(encodedName(otherFolder).constData(), &found) != 0 && errno == ENOENT;
                }
                if (isOtherFolderGone) {
                    forgotten.push_back(place);
                }
                continue;
            }
            const FileFacts facts = factsAt(handle.fd(), place.name);
            if (!facts.isThere || facts.bytes != entry->second.bytes || facts.modifiedNs != entry->second.modifiedNs) {
                forgotten.push_back(place);
            } else if (facts.isOurs) {
                candidates.push_back(entry);
            }
        }
        // Newest first; the same time is ordered by name, so that the order never changes between runs.
        std::sort(candidates.begin(), candidates.end(), [](Recorded a, Recorded b) {
            return a->second.modifiedNs != b->second.modifiedNs ? a->second.modifiedNs > b->second.modifiedNs
                                                                : a->first.name > b->first.name;
        });
        qint64 keptBytes = 0;
        bool isFull = false; // once a copy does not fit, no older one is kept
        for (const Recorded entry : candidates) {
            const Place& place = entry->first;
            const Written& written = entry->second;
            isFull = isFull || (limits.megabytes > 0 && keptBytes + written.bytes > byteLimit);
            if (!isFull && !(limits.days > 0 && written.modifiedNs < oldestKeptNs)) {
                keptBytes += written.bytes;
                continue;
            }
            // Looked at again just before it goes.
            const FileFacts facts = factsAt(handle.fd(), place.name);
            if (!facts.isOurs || facts.bytes != written.bytes || facts.modifiedNs != written.modifiedNs) {
                continue;
            }
            if (::unlinkat(handle.fd(), encodedName(place.name).constData(), 0) == 0) {
                ++removed.count;
                forgotten.push_back(place);
            } else if (errno == ENOENT) {
                forgotten.push_back(place);
            } else if (removed.problem.isEmpty()) {
                removed.problem = QStringLiteral("\"%1\" cannot be removed: %2")
                                      .arg(QDir(canonical).filePath(place.name), systemError());
            }
        }
        candidates.clear(); // before the entries they point to go
        for (const Place& place : forgotten) {
            forget(place);
        }
    });
    if (!outcome && removed.problem.isEmpty()) {
        removed.problem = outcome.reason();
    }
    return removed;
}

} // namespace skyloupe
