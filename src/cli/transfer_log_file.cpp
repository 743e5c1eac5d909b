/*
 * Appends each line to the transfer log file and trims the file once it passes
 * MaxTransferLogBytes. The printed transfer log echoes each line to standard output first, then
 * appends it. A failed write only prints an error on standard error, so the line still reaches the
 * console and the command goes on.
 */
#include "cli/transfer_log_file.h"

#include "cli/command_output.h"
#include "core/atomic_file.h"
#include "core/zmienne.h"

#include <QFile>

#include <cstdio>
#include <stdexcept>

namespace skyloupe {

namespace {

constexpr qint64 MaxTransferLogBytes = qint64(1) << 20;

} // namespace

void appendToTransferLog(const QString& line) {
    QFile log(TransferLogPath);
    if (!log.open(QIODevice::Append) || log.write(line.toUtf8() + '\n') < 0) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    if (log.size() <= MaxTransferLogBytes) {
        return;
    }
    log.close();
    // Trimming keeps the last half MiB: a file of 1,048,600 bytes seeks to 524,312 and reads its
    // final 524,288 bytes.
    if (!log.open(QIODevice::ReadOnly) || !log.seek(log.size() - MaxTransferLogBytes / 2)) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    QByteArray newest = log.readAll();
    // Drops the cut first line. With no newline at all, indexOf gives -1, so nothing is removed.
    newest.remove(0, newest.indexOf('\n') + 1);
    writeFileAtomically(TransferLogPath, newest, FilePermissions::Ordinary, FileDurability::Replace);
}

void PrintedTransferLog::appendLogLine(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
    try {
        appendToTransferLog(line);
    } catch (const std::runtime_error& error) {
        printCommandError(QStringLiteral("cannot write the transfer log '%1': %2")
                              .arg(TransferLogPath, QString::fromLocal8Bit(error.what())));
    }
}

} // namespace skyloupe
