#include "commands/windowless_application.h"

#include <QByteArray>

namespace skyloupe {

namespace {

// The warning Qt gives while it starts when it looks for a sandbox's marker file in the runtime
// folder of a session that has none.
QtMessageHandler previousHandler = nullptr;

void dropRuntimeFolderWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))) {
        return;
    }
    previousHandler(type, context, message);
}

int& windowlessPlatform(int& argc) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    previousHandler = qInstallMessageHandler(dropRuntimeFolderWarning);
    return argc;
}

} // namespace

WindowlessApplication::WindowlessApplication(int& argc, char** argv) : QGuiApplication(windowlessPlatform(argc), argv) {
    qInstallMessageHandler(previousHandler);
}

} // namespace skyloupe
