/*
 * Prints the upload cycle's status record for `--status`, either as text or, with --json, as one
 * compact JSON line. The exit code is derived from the record.
 */
#include "commands/status_command.h"

#include "commands/command_output.h"
#include "core/app_paths.h"
#include "cycle/cycle_status.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>

namespace skyloupe {

int runStatusCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Accepts only "--status" alone, or followed by exactly "--json".
    const bool asJson = arguments.size() == 3 && arguments[2] == QStringLiteral("--json");
    if (arguments.size() != 2 && !asJson) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --status [--json]"));
        return 2;
    }
    locateProgramFolders(QCoreApplication::applicationDirPath());
    const QString path = cycleStatusPath();
    const Result<std::optional<CycleStatus>> record = readCycleStatus(path);
    if (!record) {
        printCommandError(record.reason());
        return 2;
    }
    // With no record yet, it prints "{}" for JSON and an explanation otherwise; the exit code is 2
    // either way.
    if (!record->has_value()) {
        if (asJson) {
            std::printf("{}\n");
        } else {
            std::printf("No status yet: no upload cycle has ended (the status record is kept in \"%s\").\n",
                        qPrintable(path));
        }
        return 2;
    }
    const CycleStatus& status = **record;
    if (asJson) {
        std::printf("%s\n", QJsonDocument(status.toJson()).toJson(QJsonDocument::Compact).constData());
    } else {
        std::printf("%s", qPrintable(status.text()));
    }
    // Returns 0 only when no failure followed the last cycle and a success was ever recorded. A
    // record with no success at all gives 1.
    return status.consecutiveFailures == 0 && status.lastSuccess.isValid() ? 0 : 1;
}

} // namespace skyloupe
