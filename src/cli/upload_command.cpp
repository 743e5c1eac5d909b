#include "cli/upload_command.h"

#include "cli/command_output.h"
#include "core/app_paths.h"
#include "core/password_vault.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"
#include "ftp/ftp_connection.h"
#include "ftp/sendimage.h"
#include "core/languages.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace skyloupe {

namespace {

// Prints each log line and appends it to the transfer log file.
class PrintedFeedback final : public UploadFeedback {
public:
    void appendLogLine(const QString& line) override {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        QFile log(TransferLogPath);
        if (log.open(QIODevice::Append | QIODevice::Text)) {
            log.write(line.toUtf8() + '\n');
        } else {
            std::fprintf(stderr, "skyloupe-uploader: cannot write the transfer log '%s': %s\n", qPrintable(TransferLogPath),
                         qPrintable(log.errorString()));
        }
    }
    void showStatus(const QString&) override {}
    void uploadTimerOn() override {}
};

} // namespace

int runUploadCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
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
    SettingsStore::setProblemReporter(printCommandError);
    SettingsStore store;
    store.openKey(SettingsStore::ProgramKey, false);
    for (const QString& failure : loadStoredSettingsAndPassword(store)) {
        printCommandError(failure);
    }
    // The log speaks the user's language; English where none was chosen yet.
    QString language = QStringLiteral("English");
    try {
        if (store.valueExists(LanguageValueName)) {
            language = store.readString(LanguageValueName);
        }
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
    }
    setLanguageTexts(std::make_shared<const TLanguage>(languageFilePath(language)));

    PrintedFeedback feedback;
    QObject uiContext;
    FtpConnection connection(&uiContext, feedback);
    bool succeeded = false;
    {
        UploadRunner runner(connection, feedback);
        QEventLoop loop;
        QObject::connect(&runner, &UploadRunner::workerFinished, &loop, [&](bool ok) {
            succeeded = ok;
            loop.quit();
        });
        runner.start(file.absoluteFilePath(), file.suffix(), FtpOptions.remoteBaseName);
        loop.exec();
        if (FtpConnected) {
            connection.DisconnectFtp();
        }
    }
    return succeeded ? 0 : 1;
}

} // namespace skyloupe
