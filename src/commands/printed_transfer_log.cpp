/*
 * Connects a transfer log's signals to the console: added lines go to standard output, and failed
 * file writes go to standard error. The printed transfer log wires its own log this way when it is
 * constructed.
 */
#include "commands/printed_transfer_log.h"

#include "commands/command_output.h"
#include "core/program_state.h"

#include <cstdio>

namespace skyloupe {

void printLinesOf(TransferLog& log) {
    QObject::connect(&log, &TransferLog::lineAdded, [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        // Flushes so that each line shows at once, even when standard output is a pipe or a file.
        std::fflush(stdout);
    });
    QObject::connect(&log, &TransferLog::fileFailed, [](const QString& reason) {
        printCommandError(QStringLiteral("cannot write the transfer log '%1': %2").arg(TransferLogPath, reason));
    });
}

PrintedTransferLog::PrintedTransferLog() {
    printLinesOf(m_log);
}

} // namespace skyloupe
