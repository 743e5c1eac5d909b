#include "commands/printed_transfer_log.h"

#include "commands/command_output.h"
#include "core/program_state.h"

#include <cstdio>

namespace skyloupe {

PrintedTransferLog::PrintedTransferLog() {
    QObject::connect(&m_log, &TransferLog::lineAdded, [](const QString& line) {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
    });
    QObject::connect(&m_log, &TransferLog::fileFailed, [](const QString& reason) {
        printCommandError(QStringLiteral("cannot write the transfer log '%1': %2").arg(TransferLogPath, reason));
    });
}

} // namespace skyloupe
