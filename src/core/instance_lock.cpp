#include "core/instance_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace skyloupe {

namespace {

// Beside the settings file, so that every uploader on that file finds the same lock whatever its
// environment (a user service, cron, a log-in without a session).
QString lockFilePath(const QString& settingsFile) {
    const QFileInfo settings(settingsFile);
    QDir().mkpath(settings.absolutePath());
    return settings.absoluteFilePath() + QStringLiteral(".uploader-lock");
}

} // namespace

InstanceLock::InstanceLock(const QString& settingsFile) {
    const QString lockPath = lockFilePath(settingsFile);
    const QByteArray path = QFile::encodeName(lockPath);
    UniqueFd file(::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    const int fd = file.get();
    if (fd < 0) {
        m_refusal = QStringLiteral("cannot open the lock file %1: %2").arg(lockPath, systemReason(errno));
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        char holder[32] = {};
        const ssize_t got = ::pread(fd, holder, sizeof holder - 1, 0);
        if (error != EWOULDBLOCK) {
            m_refusal = QStringLiteral("cannot lock %1: %2").arg(lockPath, systemReason(error));
            return;
        }
        const QString pid = got > 0 ? QString::fromLatin1(holder).trimmed() : QStringLiteral("?");
        m_refusal = QStringLiteral("another skyloupe-uploader (process %1) already uploads with the settings file %2; "
                                   "two would overwrite one picture in turn (lock file %3)")
                        .arg(pid, settingsFile, lockPath);
        return;
    }
    const QByteArray pid = QByteArray::number(::getpid()) + '\n';
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0);
    }
    m_fd = std::move(file);
}

} // namespace skyloupe
