#include "cycle/transfer_log.h"

#include "core/atomic_file.h"
#include "core/program_state.h"
#include "core/unique_fd.h"
#include "transfer/upload_transport.h"

#include <QFile>
#include <QLocale>

#include <algorithm>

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

// A log line's text without its "[date time] " stamp.
QString unstamped(const QString& line) {
    if (!line.startsWith(QLatin1Char('['))) {
        return line;
    }
    const qsizetype end = line.indexOf(QStringLiteral("] "));
    return end < 0 ? line : line.mid(end + 2);
}

// How many different failures in turn are told apart as repeating (a failure that alternates
// with its reconnecting variant is two).
constexpr std::size_t RepeatingFailureKinds = 4;

// "… N more times", in the language in force.
QString repeatedText(qint64 repeats) {
    if (repeats == 1) {
        const QString once = uiText(QStringLiteral("RepeatedOnce"));
        return once.isEmpty() ? QStringLiteral("\u2026 once more") : once;
    }
    QString text = uiText(QStringLiteral("RepeatedTimes"));
    if (!text.contains(QStringLiteral("%1"))) {
        text = QStringLiteral("\u2026 %1 more times");
    }
    QLocale numbers;
    numbers.setNumberOptions(numbers.numberOptions() & ~QLocale::OmitGroupSeparator);
    return text.arg(numbers.toString(repeats));
}

} // namespace

TransferLog::TransferLog(FilePolicy policy, QObject* parent) : QObject(parent), m_policy(policy) {}

TransferLog::~TransferLog() {
    endRepetition();
}

void TransferLog::cycleStarted() {
    m_isCycleUnderWay = true;
}

void TransferLog::append(const QString& line) {
    if (!m_isCycleUnderWay) {
        // Something else than a cycle (a connection test, a notice) ends a repetition; a failure
        // after it is written again, as after a success.
        endRepetition();
        m_failedCycles.clear();
        write(line);
        return;
    }
    m_cycleTexts << unstamped(line);
    const bool continuesARepeat =
        !m_failedCycles.empty() &&
        std::any_of(m_failedCycles.begin(), m_failedCycles.end(), [this](const QStringList& cycle) {
            return cycle.size() >= m_cycleTexts.size() &&
                   std::equal(m_cycleTexts.begin(), m_cycleTexts.end(), cycle.begin());
        });
    if (continuesARepeat && m_heldLines.size() + 1 == m_cycleTexts.size()) {
        m_heldLines << line;
        return;
    }
    endRepetition();
    write(line);
}

void TransferLog::cycleEnded(bool failed) {
    const bool isRepeat = failed && !m_cycleTexts.isEmpty() && m_heldLines.size() == m_cycleTexts.size() &&
                          std::find(m_failedCycles.begin(), m_failedCycles.end(), m_cycleTexts) != m_failedCycles.end();
    m_isCycleUnderWay = false;
    if (isRepeat) {
        ++m_repeats;
        m_heldLines.clear();
        // An outage that goes on is counted in the log every hour, so that no end of the program
        // loses more than an hour of the count.
        if (const QDateTime now = m_clock(); m_repetitionStart.secsTo(now) >= 3600) {
            write(logLine(repeatedText(std::exchange(m_repeats, 0))));
            m_repetitionStart = now;
        }
    } else {
        endRepetition();
        m_repetitionStart = m_clock();
        if (!failed) {
            m_failedCycles.clear();
        } else if (!m_cycleTexts.isEmpty()) {
            if (m_failedCycles.size() == RepeatingFailureKinds) {
                m_failedCycles.erase(m_failedCycles.begin());
            }
            m_failedCycles.push_back(m_cycleTexts);
        }
    }
    m_cycleTexts.clear();
}

void TransferLog::languageChanging() {
    endRepetition();
    m_failedCycles.clear();
}

void TransferLog::endRepetition() {
    if (m_repeats > 0) {
        write(logLine(repeatedText(m_repeats)));
        m_repeats = 0;
    }
    for (const QString& held : std::exchange(m_heldLines, {})) {
        write(held);
    }
}

void TransferLog::write(const QString& line) {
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
