#include "core/file_reading.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

FileContents refused(QString problem) {
    return FileContents{FileContents::Status::Refused, {}, std::move(problem)};
}

} // namespace

FileContents readRegularFile(const QString& path, qint64 maxBytes) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return FileContents{};
        }
        return refused(systemReason(errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return refused(systemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return refused(S_ISDIR(info.st_mode) ? QStringLiteral("it is a folder") : QStringLiteral("it is not a regular file"));
    }
    if (info.st_size > maxBytes) {
        return refused(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
    }
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(info.st_size));
    char chunk[65536];
    while (true) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return refused(systemReason(errno));
        }
        if (got == 0) {
            break;
        }
        if (bytes.size() + got > maxBytes) { // the file grew while it was read
            return refused(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
        }
        bytes.append(chunk, got);
    }
    return FileContents{FileContents::Status::Read, std::move(bytes), {}};
}

} // namespace skyloupe
