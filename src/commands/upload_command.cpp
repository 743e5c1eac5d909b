/*
 * Sends one file through the same UploadRunner that the upload cycle uses, driven by this
 * command's own event loop. The arguments are checked first, then the program folders are found
 * and the settings are loaded; a StoreError is printed, and the default-constructed Settings are
 * used instead. The runner's workerFinished signal records the result and quits the loop. Any
 * session still open is then closed before the runner is destroyed.
 */
#include "commands/upload_command.h"

#include "commands/command_output.h"
#include "commands/printed_transfer_log.h"
#include "commands/settings_commands.h"
#include "core/app_paths.h"
#include "core/program_state.h"
#include "core/settings_store.h"
#include "transfer/server_connection.h"
#include "transfer/upload_worker.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace skyloupe {

int runUploadCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Index 0 is the program and index 1 the mode switch, so exactly three arguments means exactly
    // one FILE.
    if (arguments.size() != 3) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --upload FILE"));
        return 2;
    }
    const QFileInfo file(arguments[2]);
    if (!file.isFile()) {
        printCommandError(QStringLiteral("'%1' is not a file that can be sent").arg(arguments[2]));
        return 2;
    }
    locateProgramFolders(QCoreApplication::applicationDirPath());
    // This is set before the settings are loaded, so that problems found while loading them are
    // printed too.
    SettingsStore::setProblemReporter(printCommandError);
    Settings settings;
    try {
        settings = loadCommandSettings(CommandNeeds::SecretsAndLanguage);
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
    }

    PrintedTransferLog feedback;
    QObject uiContext;
    ServerConnection connection(&uiContext, feedback);
    bool succeeded = false;
    {
        UploadRunner runner(connection, feedback);
        QObject::connect(&runner, &UploadRunner::workerFinished, &application, [&](bool ok) {
            succeeded = ok;
            QCoreApplication::quit();
        });
        runner.start(uploadJob(settings, file.absoluteFilePath(), file.suffix()));
        QCoreApplication::exec(); // the command's own event loop, until the upload has ended
        if (connection.isSessionOpen()) {
            connection.disconnectFromServer();
        }
    }
    return succeeded ? 0 : 1;
}

} // namespace skyloupe
