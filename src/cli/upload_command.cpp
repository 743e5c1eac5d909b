#include "cli/upload_command.h"

#include "cli/command_output.h"
#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/languages.h"
#include "core/password_vault.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "core/zmienne.h"
#include "ftp/ftp_connection.h"
#include "ftp/sendimage.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <stdexcept>

namespace skyloupe {

namespace {

// The transfer log file stays about this small: once a line takes it past this, only its newest
// half is kept.
constexpr qint64 MaxTransferLogBytes = qint64(1) << 20;

// Appends `line` to the transfer log file, keeping the file within MaxTransferLogBytes: the newest
// half, from the start of a line, replaces the file atomically. Throws std::runtime_error.
void appendToTransferLog(const QString& line) {
    QFile log(TransferLogPath);
    if (!log.open(QIODevice::Append) || log.write(line.toUtf8() + '\n') < 0) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    if (log.size() <= MaxTransferLogBytes) {
        return;
    }
    log.close();
    if (!log.open(QIODevice::ReadOnly) || !log.seek(log.size() - MaxTransferLogBytes / 2)) {
        throw std::runtime_error(log.errorString().toStdString());
    }
    QByteArray newest = log.readAll();
    newest.remove(0, newest.indexOf('\n') + 1);
    writeFileAtomically(TransferLogPath, newest, FilePermissions::Ordinary, FileDurability::Replace);
}

// Prints each log line and appends it to the transfer log file.
class PrintedFeedback final : public UploadFeedback {
public:
    void appendLogLine(const QString& line) override {
        std::printf("%s\n", qPrintable(line));
        std::fflush(stdout);
        try {
            appendToTransferLog(line);
        } catch (const std::runtime_error& error) {
            printCommandError(QStringLiteral("cannot write the transfer log '%1': %2")
                                  .arg(TransferLogPath, QString::fromLocal8Bit(error.what())));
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
