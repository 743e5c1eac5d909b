#include "service/headless_command.h"

#include "commands/command_output.h"
#include "commands/settings_commands.h"
#include "commands/windowless_application.h"
#include "core/app_paths.h"
#include "core/instance_lock.h"
#include "core/settings_store.h"
#include "imaging/picture_effects.h"
#include "service/headless_service.h"
#include "service/service_signals.h"

#include <QTimer>

#include <cstdio>

namespace skyloupe {

namespace {

enum class ServiceRun { UntilStopped, Once };

int runService(int argc, char** argv, ServiceRun run) {
    // A platform inherited from a desktop session would end the service once that session is gone.
    WindowlessApplication application(argc, argv);
    const bool isOnce = run == ServiceRun::Once;
    if (QCoreApplication::arguments().size() != 2) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader %1 (takes no further arguments)")
                              .arg(isOnce ? QStringLiteral("--once") : QStringLiteral("--headless")));
        return 2;
    }
    // From here on a stop ends the program within two seconds, while settings load too.
    // A stop ends a single cycle as one whose picture did not arrive.
    const int stoppedStatus = isOnce ? 1 : 0;
    ServiceSignals serviceSignals(stoppedStatus);
    locateProgramFolders(QCoreApplication::applicationDirPath());
    SettingsStore::setProblemReporter(printCommandError);
    setImageMessageHandler(printCommandError);
    const InstanceLock lock(SettingsStore::defaultFilePath());
    if (!lock.isHeld()) {
        printCommandError(lock.refusal());
        return 1;
    }
    Settings settings;
    try {
        settings = loadCommandSettings(CommandNeeds::SecretsAndLanguage);
    } catch (const StoreError& error) {
        printCommandError(QString::fromUtf8(error.what()));
    }

    bool isStopped = false;
    int status = 0;
    {
        HeadlessService service(std::move(settings));
        QObject::connect(&serviceSignals, &ServiceSignals::stopRequested, &service, [&] {
            isStopped = true;
            service.abortTransfer();
            QCoreApplication::exit(stoppedStatus);
        });
        QObject::connect(&serviceSignals, &ServiceSignals::reloadRequested, &service, &HeadlessService::reloadSettings);
        QObject::connect(&service, &HeadlessService::onceFinished, &service,
                         [](bool arrived) { QCoreApplication::exit(arrived ? 0 : 1); });
        QTimer::singleShot(0, &service, [&service, isOnce] { isOnce ? service.runOnce() : service.start(); });
        status = QCoreApplication::exec();
    }
    if (isStopped) {
        std::printf("%s\n", qPrintable(logLine(QStringLiteral("Stopped"))));
    }
    return status;
}

} // namespace

int runHeadlessCommand(int argc, char** argv) {
    return runService(argc, argv, ServiceRun::UntilStopped);
}

int runOnceCommand(int argc, char** argv) {
    return runService(argc, argv, ServiceRun::Once);
}

} // namespace skyloupe
