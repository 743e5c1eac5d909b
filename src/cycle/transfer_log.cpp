#include "cycle/transfer_log.h"

#include "core/atomic_file.h"
#include "core/unique_fd.h"
#include "core/zmienne.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skyloupe {

namespace {

constexpr qint64 MaxTransferLogBytes = qint64(1) << 20;

// Appends `line` to the file, keeping it about 1 MiB small. Throws std::runtime_error.
void appendToTransferLog(const QString& line) {
    // Opened without waiting, as every file the program opens: something that is not a regular file
    // in the log's place (a FIFO nobody reads would block the upload for ever) is refused.
    UniqueFd file(::open(QFile::encodeName(TransferLogPath).constData(),
                         O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0644));
    if (!file.isOpen()) {
        // (ENXIO: a FIFO that nobody reads.)
        throw std::runtime_error(errno == ENXIO ? "it is not a regular file" : std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw std::runtime_error("it is not a regular file");
    }
    QFile log;
    if (!log.open(file.get(), QIODevice::Append, QFileDevice::AutoCloseHandle)) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    file.release(); // the QFile closes it now
    if (log.write(line.toUtf8() + '\n') < 0) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    if (log.size() <= MaxTransferLogBytes) {
        return;
    }
    log.close();
    log.setFileName(TransferLogPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(log.size() - MaxTransferLogBytes / 2)) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    QByteArray newest = log.readAll();
    newest.remove(0, newest.indexOf('\n') + 1);
    writeFileAtomically(TransferLogPath, newest, FilePermissions::Ordinary, FileDurability::Replace);
}

} // namespace

TransferLog::TransferLog(FilePolicy policy, QObject* parent) : QObject(parent), m_policy(policy) {}

void TransferLog::append(const QString& line) {
    m_recent.push_back(line);
    if (qsizetype(m_recent.size()) > RecentLineCount) {
        m_recent.pop_front();
    }
    emit lineAdded(line);
    if (m_policy == FilePolicy::Appended) {
        try {
            appendToTransferLog(line);
        } catch (const std::runtime_error& error) {
            emit fileFailed(QString::fromLocal8Bit(error.what()));
        }
    }
}

QStringList TransferLog::recentLines() const {
    return {m_recent.begin(), m_recent.end()};
}

} // namespace skyloupe
