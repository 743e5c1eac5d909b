#include "core/file_reading.h"

#include "core/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

QString systemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

namespace {

FileContents refused(QString problem) {
    return FileContents{FileContents::Status::Refused, {}, std::move(problem)};
}

// A regular file opened for reading, or why it was not.
struct OpenedFile {
    FileContents::Status status = FileContents::Status::Missing; // Read: `fd` is open
    int fd = -1;
    qint64 size = 0;
    QString problem;
};

OpenedFile openRegularFile(const QString& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT) {
            return OpenedFile{};
        }
        return OpenedFile{FileContents::Status::Refused, -1, 0, systemReason(errno)};
    }
    struct stat info {};
    QString problem;
    if (::fstat(fd, &info) != 0) {
        problem = systemReason(errno);
    } else if (S_ISDIR(info.st_mode)) {
        problem = QStringLiteral("it is a folder");
    } else if (!S_ISREG(info.st_mode)) {
        problem = QStringLiteral("it is not a regular file");
    } else {
        // Reads of a regular file never block; the flag is dropped all the same.
        ::fcntl(fd, F_SETFL, O_RDONLY);
        return OpenedFile{FileContents::Status::Read, fd, static_cast<qint64>(info.st_size), {}};
    }
    ::close(fd);
    return OpenedFile{FileContents::Status::Refused, -1, 0, problem};
}

} // namespace

FileContents readRegularFile(const QString& path, qint64 maxBytes) {
    const OpenedFile opened = openRegularFile(path);
    if (opened.status != FileContents::Status::Read) {
        return FileContents{opened.status, {}, opened.problem};
    }
    const UniqueFd closer(opened.fd);
    if (opened.size > maxBytes) {
        return refused(QStringLiteral("it is larger than %1 bytes").arg(maxBytes));
    }
    const int fd = opened.fd;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(opened.size));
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
