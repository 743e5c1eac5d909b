/*
 * Sets up the Qt application object and runs the windowed program. Every event delivery passes
 * through runHandler, the program's folders are found from the executable's folder, settings
 * problems and image messages get message boxes, and the windows are built before the main window
 * is shown and the event loop runs.
 */
#include "app/application.h"

#include "app/Unit1.h"
#include "app/app_paths.h"
#include "app/error_box.h"
#include "app/program_windows.h"
#include "app/settings_store.h"
#include "imaging/imageprocess.h"

#include <QMessageBox>

namespace skyloupe {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("skyloupe-uploader"));
    setOrganizationName(QStringLiteral("Quenlax"));
    setWindowIcon(QIcon(QStringLiteral(":/skyloupe.png")));
    // The main window may sit hidden in the notification area while a dialog closes: only closing
    // the main window ends the program.
    setQuitOnLastWindowClosed(false);
}

bool Application::notify(QObject* receiver, QEvent* event) {
    bool handled = false;
    // `handled` is set only when Qt's own notify returns, so it stays false when the delivery does
    // not finish.
    runHandler([&] { handled = QApplication::notify(receiver, event); });
    return handled;
}

int runProgram(Application& application) {
    locateProgramFolders(QCoreApplication::applicationDirPath());
    SettingsStore::setProblemReporter([](const QString& problem) { showErrorBox(problem); });
    setImageMessageHandler([](const QString& message) {
        QMessageBox box(QMessageBox::NoIcon, ApplicationTitle, message, QMessageBox::Ok);
        box.exec();
    });
    // `windows` stays in scope until exec returns; Form1 is shown only after this constructor has
    // run.
    ProgramWindows windows(QCoreApplication::arguments());
    Form1->showAtStart();
    return application.exec();
}

} // namespace skyloupe
