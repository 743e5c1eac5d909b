#include "core/atomic_file.h"

#include "core/unique_fd.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QRandomGenerator>
#include <QSet>

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio> // renameat2
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

[[noreturn]] void fail(const QString& path, const char* what, int error) {
    throw std::runtime_error(QStringLiteral("Cannot write '%1': %2 (%3)")
                                 .arg(path, QString::fromUtf8(what), QString::fromLocal8Bit(std::strerror(error)))
                                 .toStdString());
}

void writeAll(int fd, QByteArrayView contents, const QString& path) {
    const char* data = contents.data();
    qsizetype left = contents.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail(path, "write failed", errno);
        }
        data += written;
        left -= written;
    }
}

// The temporary files being written, where a signal handler can find them. Only lock-free atomics
// and fixed buffers, so that the handler stays async-signal-safe.
struct PendingFile {
    std::atomic<bool> taken{false};
    std::atomic<bool> armed{false};
    char path[PATH_MAX] = {};
};
std::array<PendingFile, 32> pendingFiles;

// Registers a temporary file for removal by a terminating signal while it exists.
class PendingFileGuard {
public:
    explicit PendingFileGuard(const QByteArray& path) {
        if (path.size() >= PATH_MAX) {
            return;
        }
        for (PendingFile& slot : pendingFiles) {
            if (!slot.taken.exchange(true, std::memory_order_acquire)) {
                std::memcpy(slot.path, path.constData(), static_cast<size_t>(path.size()) + 1);
                slot.armed.store(true, std::memory_order_release);
                m_slot = &slot;
                return;
            }
        }
    }
    ~PendingFileGuard() {
        if (m_slot) {
            m_slot->armed.store(false, std::memory_order_release);
            m_slot->taken.store(false, std::memory_order_release);
        }
    }
    PendingFileGuard(const PendingFileGuard&) = delete;
    PendingFileGuard& operator=(const PendingFileGuard&) = delete;

private:
    PendingFile* m_slot = nullptr;
};

void removePendingFilesAndEnd(int signalNumber) {
    const int savedErrno = errno;
    removePendingTemporaryFiles();
    errno = savedErrno;
    std::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Our temporary files are named ".<name>.tmp<pid>-<random>", so that the process that made one can
// be told; a long name is shortened so that the temporary name still fits the file system's limit.
QString temporaryPrefix(const QString& fileName) {
    constexpr qsizetype LongestNamePart = 100;
    return QStringLiteral(".") + fileName.left(LongestNamePart) + QStringLiteral(".tmp");
}

// A symbolic link is followed: the file it points to is replaced, and the link stays.
QString resolvedTarget(const QString& path) {
    const QFileInfo info(path);
    if (!info.isSymLink()) {
        return path;
    }
    const QString target = info.canonicalFilePath();
    return target.isEmpty() ? info.symLinkTarget() : target; // a dangling link: create its target
}

// Removes the temporary files that a process of ours which has since ended left beside `target`,
// once per path and process.
void sweepStaleTemporaryFiles(const QFileInfo& target) {
    static QMutex mutex;
    static QSet<QString> swept;
    {
        QMutexLocker lock(&mutex);
        if (swept.contains(target.absoluteFilePath())) {
            return;
        }
        swept.insert(target.absoluteFilePath());
    }
    const QString prefix = temporaryPrefix(target.fileName());
    const QDir folder(target.absolutePath());
    for (const QString& name :
         folder.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString rest = name.mid(prefix.size());
        const qsizetype dash = rest.indexOf(QLatin1Char('-'));
        bool isNumber = false;
        const qint64 pid = rest.left(dash).toLongLong(&isNumber);
        if (dash <= 0 || !isNumber || pid <= 0 || pid > INT_MAX) {
            continue;
        }
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            ::unlink(QFile::encodeName(folder.filePath(name)).constData());
        }
    }
}

// Creates a new temporary file beside the target; the umask applies to `mode` as with any new file.
int createTemporaryFile(const QString& folder, const QString& fileName, mode_t mode, QByteArray& name) {
    const QString base =
        folder + QLatin1Char('/') + temporaryPrefix(fileName) + QString::number(::getpid()) + QLatin1Char('-');
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = QFile::encodeName(base + QString::number(QRandomGenerator::global()->generate(), 36));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

// Writes the contents to the open file `fd`, for `path`; throws as fail does.
using ContentsWriter = std::function<void(int fd, const QString& path)>;

ContentsWriter bytesWriter(const QByteArray& contents) {
    return [&contents](int fd, const QString& path) { writeAll(fd, contents, path); };
}

// Streams the file `source` into `fd`, a piece at a time.
ContentsWriter copyWriter(const QString& source) {
    return [source](int fd, const QString& path) {
        const auto cannotRead = [&](int error) {
            fail(path, qPrintable(QStringLiteral("cannot read '%1'").arg(source)), error);
        };
        const UniqueFd sourceFile(::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC));
        if (!sourceFile.isOpen()) {
            cannotRead(errno);
        }
        std::array<char, 1 << 16> piece{};
        for (;;) {
            const ssize_t read = ::read(sourceFile.get(), piece.data(), piece.size());
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read < 0) {
                cannotRead(errno);
            }
            if (read == 0) {
                return;
            }
            writeAll(fd, QByteArrayView(piece.data(), read), path);
        }
    };
}

// A temporary file beside the target, written whole and closed, removed again unless kept.
class WrittenTemporaryFile {
public:
    // A file written anew (`Sweep::No`) has a name not written before, such as a dated copy's: no
    // temporary file of it can be left, and remembering every such name would grow without end.
    enum class Sweep { Yes, No };
    WrittenTemporaryFile(const QString& path, const ContentsWriter& writeContents, FilePermissions permissions,
                         FileDurability durability, Sweep sweep = Sweep::Yes) {
        const QFileInfo target(path);
        const QString folder = target.absolutePath();
        if (!QDir().mkpath(folder)) {
            fail(path, "cannot create its folder", errno ? errno : EACCES);
        }
        if (sweep == Sweep::Yes) {
            sweepStaleTemporaryFiles(target);
        }
        const int fd = createTemporaryFile(folder, target.fileName(),
                                           permissions == FilePermissions::OwnerOnly ? 0600 : 0666, m_name);
        if (fd < 0) {
            fail(path, "cannot create a temporary file", errno);
        }
        m_pending.emplace(m_name);
        try {
            struct stat existing {};
            if (permissions == FilePermissions::OwnerOnly || permissions == FilePermissions::Published) {
                if (::fchmod(fd, permissions == FilePermissions::OwnerOnly ? 0600 : 0644) != 0) {
                    fail(path, "cannot set its permissions", errno);
                }
            } else if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
                if (::fchmod(fd, existing.st_mode & 07777) != 0) {
                    fail(path, "cannot set its permissions", errno);
                }
            }
            writeContents(fd, path);
            if (durability == FileDurability::Durable && ::fsync(fd) != 0) {
                fail(path, "cannot flush it to disk", errno);
            }
        } catch (...) {
            ::close(fd);
            ::unlink(m_name.constData());
            throw;
        }
        if (::close(fd) != 0) {
            const int error = errno;
            ::unlink(m_name.constData());
            fail(path, "cannot close it", error);
        }
    }
    ~WrittenTemporaryFile() {
        if (!m_name.isEmpty()) {
            ::unlink(m_name.constData()); // gone already when it was renamed into place
        }
    }
    WrittenTemporaryFile(const WrittenTemporaryFile&) = delete;
    WrittenTemporaryFile& operator=(const WrittenTemporaryFile&) = delete;

    const QByteArray& name() const { return m_name; }
    void renamedIntoPlace() { m_name.clear(); }

private:
    QByteArray m_name;
    std::optional<PendingFileGuard> m_pending;
};

void syncFolderOf(const QString& path) {
    const QString folder = QFileInfo(path).absolutePath();
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
}

} // namespace

namespace {

// Whether a symbolic link at the path replaced is followed (the file it points to is replaced) or
// replaced itself.
enum class AtALink { Follow, Replace };

// Replaces `linkOrPath` with what `writeContents` writes.
void replaceAtomically(const QString& linkOrPath, AtALink atALink, const ContentsWriter& writeContents,
                       FilePermissions permissions, FileDurability durability,
                       const std::function<void()>& beforeRename) {
    const QString path = atALink == AtALink::Follow ? resolvedTarget(linkOrPath) : linkOrPath;
    WrittenTemporaryFile temporary(path, writeContents, permissions, durability);
    if (beforeRename) {
        beforeRename();
    }
    if (::rename(temporary.name().constData(), QFile::encodeName(path).constData()) != 0) {
        fail(path, "cannot replace it", errno);
    }
    temporary.renamedIntoPlace();
    if (durability == FileDurability::Durable) {
        // Make the rename itself durable; a failure here loses nothing that is not already on disk.
        syncFolderOf(path);
    }
}

} // namespace

void writeFileAtomically(const QString& linkOrPath, const QByteArray& contents, FilePermissions permissions,
                         FileDurability durability, const std::function<void()>& beforeRename) {
    replaceAtomically(linkOrPath, AtALink::Follow, bytesWriter(contents), permissions, durability, beforeRename);
}

void copyFileAtomically(const QString& source, const QString& path, FilePermissions permissions,
                        FileDurability durability) {
    replaceAtomically(path, AtALink::Replace, copyWriter(source), permissions, durability, {});
}

void writeNewFile(const QString& path, const QByteArray& contents, FilePermissions permissions) {
    WrittenTemporaryFile temporary(path, bytesWriter(contents), permissions, FileDurability::Replace,
                                   WrittenTemporaryFile::Sweep::No);
    const QByteArray target = QFile::encodeName(path);
    // A hard link appears whole and fails when the name is taken; folders that cannot hold hard
    // links (FAT) get a rename that refuses to replace.
    if (::link(temporary.name().constData(), target.constData()) == 0) {
        return;
    }
    const int linkError = errno;
    if (linkError == EEXIST) {
        fail(path, "a file of that name is already there", EEXIST);
    }
    if (::renameat2(AT_FDCWD, temporary.name().constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) != 0) {
        fail(path, errno == EEXIST ? "a file of that name is already there" : "cannot create it", errno);
    }
    temporary.renamedIntoPlace();
}

void removePendingTemporaryFiles() {
    for (PendingFile& slot : pendingFiles) {
        if (slot.armed.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
        }
    }
}

void removeTemporaryFilesOnTermination() {
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = removePendingFilesAndEnd;
        sigemptyset(&action.sa_mask);
        ::sigaction(signalNumber, &action, nullptr);
    }
}

} // namespace skyloupe
