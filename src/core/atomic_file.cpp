#include "core/atomic_file.h"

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
#include <cstring>
#include <fcntl.h>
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

void writeAll(int fd, const QByteArray& contents, const QString& path) {
    const char* data = contents.constData();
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
    for (PendingFile& slot : pendingFiles) {
        if (slot.armed.load(std::memory_order_acquire)) {
            ::unlink(slot.path);
        }
    }
    errno = savedErrno;
    std::signal(signalNumber, SIG_DFL);
    ::raise(signalNumber);
}

// Our temporary files are named ".<name>.tmp<pid>-<random>", so that the process that made one can be told.
QString temporaryPrefix(const QString& fileName) {
    return QStringLiteral(".") + fileName + QStringLiteral(".tmp");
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
    for (const QString& name : folder.entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden | QDir::System)) {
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
    const QString base = folder + QLatin1Char('/') + temporaryPrefix(fileName) + QString::number(::getpid()) +
                         QLatin1Char('-');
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

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& contents, FilePermissions permissions,
                         FileDurability durability, const std::function<void()>& beforeRename) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(path, "cannot create its folder", errno ? errno : EACCES);
    }
    sweepStaleTemporaryFiles(target);
    const QByteArray encodedPath = QFile::encodeName(path);
    QByteArray temporaryName;
    const int fd = createTemporaryFile(folder, target.fileName(),
                                       permissions == FilePermissions::OwnerOnly ? 0600 : 0666, temporaryName);
    if (fd < 0) {
        fail(path, "cannot create a temporary file", errno);
    }
    const PendingFileGuard pending(temporaryName);
    int openFd = fd;
    try {
        struct stat existing {};
        if (permissions == FilePermissions::OwnerOnly) {
            if (::fchmod(fd, 0600) != 0) {
                fail(path, "cannot set its permissions", errno);
            }
        } else if (::stat(encodedPath.constData(), &existing) == 0 && S_ISREG(existing.st_mode)) {
            if (::fchmod(fd, existing.st_mode & 07777) != 0) {
                fail(path, "cannot set its permissions", errno);
            }
        }
        writeAll(fd, contents, path);
        if (durability == FileDurability::Durable && ::fsync(fd) != 0) {
            fail(path, "cannot flush it to disk", errno);
        }
        openFd = -1;
        if (::close(fd) != 0) {
            fail(path, "cannot close it", errno);
        }
        if (beforeRename) {
            beforeRename();
        }
        if (::rename(temporaryName.constData(), encodedPath.constData()) != 0) {
            fail(path, "cannot replace it", errno);
        }
    } catch (...) {
        if (openFd >= 0) {
            ::close(openFd);
        }
        ::unlink(temporaryName.constData());
        throw;
    }
    if (durability == FileDurability::Replace) {
        return;
    }
    // Make the rename itself durable; a failure here loses nothing that is not already on disk.
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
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
