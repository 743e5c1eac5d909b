/*
 * Builds the program's QApplication and runs it. Event dispatch goes through runHandler. A second
 * start asks the running window to come forward. runProgram wires the error and message boxes,
 * creates the windows and enters the event loop, in a fixed order: folders first, then handlers,
 * then windows, then the second-start server and the main window.
 */
#include "gui/application.h"

#include "core/app_paths.h"
#include "core/settings_store.h"
#include "core/stall_monitor.h"
#include "gui/error_box.h"
#include "gui/main_window.h"
#include "gui/program_windows.h"
#include "gui/running_instance.h"
#include "imaging/picture_effects.h"

#include <QDebug>
#include <QMessageBox>

namespace skyloupe {

// The warning set stops at 64 pixels, while the plain set goes on to 128 and 256. Each file is
// added with its own size, so Qt can pick the nearest one when it draws the icon.
QIcon applicationIcon(IconBadge badge) {
    QIcon icon;
    if (badge == IconBadge::Warning) {
        for (const int size : {16, 22, 24, 32, 48, 64}) {
            icon.addFile(QStringLiteral(":/icons/skyloupe-uploader-warning-%1.png").arg(size), QSize(size, size));
        }
        return icon;
    }
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/icons/skyloupe-uploader-%1.png").arg(size), QSize(size, size));
    }
    return icon;
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("skyloupe-uploader"));
    setOrganizationName(QStringLiteral("Quenlax"));
    setWindowIcon(applicationIcon());
    // The main window may sit hidden in the notification area while a dialog closes: only closing
    // the main window ends the program.
    setQuitOnLastWindowClosed(false);
}

// The dispatch is handed to runHandler as a closure. If QApplication::notify throws, the
// assignment never runs and the event counts as not handled.
bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    runHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

int showRunningProgram(const QString& refusal) {
    // The socket name comes from the default settings file, so only a program running on the same
    // settings can answer.
    if (askRunningWindowToShow(runningWindowSocketName(SettingsStore::defaultFilePath()))) {
        return 0;
    }
    qWarning().noquote() << refusal;
    showErrorBox(refusal);
    return 1;
}

int runProgram(Application& application) {
    locateProgramFolders(QCoreApplication::applicationDirPath());
    // The handlers are installed before ProgramWindows is constructed, so a problem reported while
    // the windows are being created already has a box to go to.
    SettingsStore::setProblemReporter([](const QString& problem) { showErrorBox(problem); });
    setImageMessageHandler([](const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, message, QMessageBox::Ok);
        box.exec();
    });
    ProgramWindows windows(QCoreApplication::arguments());
    // A second start on the same settings brings this window forward instead.
    const RunningWindowServer secondStarts(runningWindowSocketName(SettingsStore::defaultFilePath()),
                                           [] { TheMainWindow->showFromTray(); });
    TheMainWindow->showAtStart();
    const std::unique_ptr<StallMonitor> stallMonitor = StallMonitor::fromEnvironment(); // (benchmarks)
    return application.exec();
}

} // namespace skyloupe
