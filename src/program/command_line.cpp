#include "program/command_line.h"

#include "commands/capture_commands.h"
#include "commands/command_output.h"
#include "commands/finish_command.h"
#include "commands/schedule_command.h"
#include "commands/settings_commands.h"
#include "commands/status_command.h"
#include "commands/timelapse_command.h"
#include "commands/upload_command.h"
#include "core/program_version.h"
#include "service/headless_command.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace skyloupe {

namespace {

int printHelp(int, char**);
int printVersion(int, char**);

struct Mode {
    const char* option;
    const char* arguments;
    const char* description;
    int (*run)(int argc, char** argv);
};

const Mode Modes[] = {
    {"--headless", "", "upload every interval with the stored settings and no window, until stopped",
     runHeadlessCommand},
    {"--once", "", "one whole cycle (grab, finish, dated copy, upload, log-out); 0 when the picture arrived",
     runOnceCommand},
    {"--status", "[--json]",
     "print how the upload cycle is doing (0: the last upload arrived, 1: it failed, 2: no status yet)",
     runStatusCommand},
    {"--schedule", "[YYYY-MM-DD]",
     "print that day's sunrise and sunset at the stored place and when the cycle runs (today by default)",
     runScheduleCommand},
    {"--get", "NAME", "print a stored setting's value in force", runGetCommand},
    {"--set", "NAME=VALUE", "store a setting, checked against its type and range", runSetCommand},
    {"--set-password", "[--key-passphrase]",
     "store the FTP password (or the SSH key's passphrase) read from standard input (no echo)", runSetPasswordCommand},
    {"--list-settings", "", "print every setting as NAME=VALUE (secrets only as set or not set)",
     runListSettingsCommand},
    {"--list-drivers", "", "print the capture drivers, by index", runListDriversCommand},
    {"--add-network-camera", "NAME URL [OPTIONS]",
     "add a camera at an http://, https:// or rtsp:// address to the drivers (options: --user USER, "
     "--password-stdin, --trust FINGERPRINT)",
     runAddNetworkCameraCommand},
    {"--remove-network-camera", "NAME", "forget a network camera", runRemoveNetworkCameraCommand},
    {"--snapshot", "OUTPUT.jpg|OUTPUT.bmp [--driver N]", "write one finished picture from the camera",
     runSnapshotCommand},
    {"--upload", "FILE", "send FILE once with the stored FTP settings", runUploadCommand},
    {"--finish", "SOURCE.bmp OUTPUT.jpg|OUTPUT.bmp", "finish a frame file as an upload would", runFinishCommand},
    {"--timelapse", "FOLDER OUTPUT.mp4 [--fps N] [--from DATE] [--to DATE]",
     "make an H.264 video of the dated copies in FOLDER, in the order they were taken (dates as YYYY-MM-DD)",
     runTimelapseCommand},
    {"--help", "", "print this help", printHelp},
    {"--version", "", "print the program's version", printVersion},
};

void printUsage(std::FILE* to) {
    std::fprintf(to, "Usage: skyloupe-uploader %-44s %s\n", "[/tray]",
                 "start the windows (/tray: hidden in the notification area)");
    for (const Mode& mode : Modes) {
        const QString call = QString::fromLatin1(mode.option) +
                             (*mode.arguments ? QLatin1Char(' ') + QString::fromLatin1(mode.arguments) : QString());
        std::fprintf(to, "       skyloupe-uploader %-44s %s\n", qPrintable(call), mode.description);
    }
    std::fprintf(to, "Exit status: 0 done, 1 failed, 2 wrong use. Settings names: see --list-settings.\n");
}

int printHelp(int, char**) {
    printUsage(stdout);
    return 0;
}

int printVersion(int, char**) {
    std::printf("skyloupe-uploader %s\n", qPrintable(programVersion()));
    return 0;
}

// Qt's messages while the windows start, held back until they have.
QtMessageHandler formerHandler = nullptr;
struct HeldMessage {
    QtMsgType type;
    QString text;
};
std::optional<QList<HeldMessage>> heldMessages;

void holdOrFail(QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type != QtFatalMsg) {
        heldMessages->append({type, text});
        return;
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString why =
        display.isEmpty() && wayland.isEmpty()
            ? QStringLiteral("no display is set (DISPLAY is empty)")
            : QStringLiteral("the display %1 cannot be reached").arg(display.isEmpty() ? wayland : display);
    printCommandError(QStringLiteral("cannot open the windows: %1. Run them in a virtual display with "
                                     "'xvfb-run -a skyloupe-uploader', or upload without windows with "
                                     "'skyloupe-uploader --headless'.")
                          .arg(why));
    std::fflush(stdout);
    ::_exit(1);
}

// The first argument after the mode that is not text in the system's encoding. Qt reads such bytes as
// U+FFFD, so they would reach a setting, a camera's name or address, or a file's name as other text
// than was typed.
std::optional<int> firstArgumentNotText(int argc, char** argv) {
    for (int index = 2; index < argc; ++index) {
        QStringDecoder decoder(QStringDecoder::System, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(QByteArrayView(argv[index]));
        if (decoder.hasError()) {
            return index;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<int> runCommandLineMode(int argc, char** argv) {
    if (argc < 2) {
        return std::nullopt;
    }
    for (const Mode& mode : Modes) {
        if (std::strcmp(argv[1], mode.option) == 0) {
            if (const std::optional<int> index = firstArgumentNotText(argc, argv)) {
                printCommandError(QStringLiteral("argument %1 ('%2') is not text in this system's encoding")
                                      .arg(*index - 1)
                                      .arg(QString::fromLocal8Bit(argv[*index])));
                return 2;
            }
            return mode.run(argc, argv);
        }
    }
    if (std::strncmp(argv[1], "--", 2) == 0) {
        printCommandError(QStringLiteral("unknown option '%1'").arg(QString::fromLocal8Bit(argv[1])));
        printUsage(stderr);
        return 2;
    }
    return std::nullopt;
}

WindowStartGuard::WindowStartGuard() {
    heldMessages.emplace();
    formerHandler = qInstallMessageHandler(holdOrFail);
}

WindowStartGuard::~WindowStartGuard() {
    qInstallMessageHandler(formerHandler);
    const QList<HeldMessage> held = std::move(*heldMessages);
    heldMessages.reset();
    for (const HeldMessage& message : held) {
        const QByteArray text = message.text.toLocal8Bit();
        switch (message.type) {
        case QtDebugMsg:
            qDebug("%s", text.constData());
            break;
        case QtInfoMsg:
            qInfo("%s", text.constData());
            break;
        default:
            qWarning("%s", text.constData());
            break;
        }
    }
}

} // namespace skyloupe
