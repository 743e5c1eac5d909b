#include "core/atomic_file.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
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

} // namespace

void writeFileAtomically(const QString& path, const QByteArray& contents, mode_t mode, FileDurability durability,
                         const std::function<void()>& beforeRename) {
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    if (!QDir().mkpath(folder)) {
        fail(path, "cannot create its folder", errno ? errno : EACCES);
    }
    QByteArray temporaryName = QFile::encodeName(folder + QStringLiteral("/.") + target.fileName() +
                                                 QStringLiteral(".XXXXXX"));
    const int fd = ::mkstemp(temporaryName.data());
    if (fd < 0) {
        fail(path, "cannot create a temporary file", errno);
    }
    int openFd = fd;
    try {
        if (::fchmod(fd, mode) != 0) {
            fail(path, "cannot set its permissions", errno);
        }
        writeAll(fd, contents, path);
        if (durability == FileDurability::Durable && ::fsync(fd) != 0) {
            fail(path, "cannot flush it to disk", errno);
        }
        openFd = -1;
        if (::close(fd) != 0) {
            fail(path, "cannot close it", errno);
        }
    } catch (...) {
        if (openFd >= 0) {
            ::close(openFd);
        }
        ::unlink(temporaryName.constData());
        throw;
    }
    try {
        if (beforeRename) {
            beforeRename();
        }
        if (::rename(temporaryName.constData(), QFile::encodeName(path).constData()) != 0) {
            fail(path, "cannot replace it", errno);
        }
    } catch (...) {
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

} // namespace skyloupe
