/*
 * Finishes a stored BMP frame into a JPEG or BMP file with the user's image settings. The
 * arguments are checked first: their count, the output's format, and that the output is not the
 * source. Then the settings are loaded, and the overlay fonts are warmed on a second thread while
 * the picture is finished and written. Any exception becomes exit code 1.
 */
#include "commands/finish_command.h"

#include "commands/command_output.h"
#include "commands/settings_commands.h"
#include "commands/windowless_application.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "imaging/bitmap.h"
#include "imaging/frame_finishing.h"
#include "imaging/picture_effects.h"

#include <QFileInfo>
#include <QFontMetrics>

#include <array>
#include <cstdio>
#include <exception>
#include <thread>

namespace skyloupe {

// Compares the lower-cased suffix, so "Frame.JPEG" gives "jpg". "a.png", or a name with no
// extension, gives an empty format, which callers treat as wrong use.
QString finishFormatFor(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) {
        return QStringLiteral("jpg");
    }
    if (suffix == QLatin1String("bmp")) {
        return QStringLiteral("bmp");
    }
    return {};
}

namespace {

// Absolute paths catch the same name reached by different relative paths. Canonical paths also
// resolve symbolic links, but they are empty for missing files, so they are only compared when
// both files exist. Otherwise two missing files would count as one.
bool isSameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    return first.absoluteFilePath() == second.absoluteFilePath() ||
           (first.exists() && second.exists() && first.canonicalFilePath() == second.canonicalFilePath());
}

} // namespace

int runFinishCommand(int argc, char** argv) {
    WindowlessApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    // Expects the program's name, "--finish", the source and the output.
    if (arguments.size() != 4) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --finish SOURCE.bmp OUTPUT.jpg|OUTPUT.bmp"));
        return 2;
    }
    const QString& source = arguments[2];
    const QString& output = arguments[3];
    const QString format = finishFormatFor(output);
    if (format.isEmpty()) {
        printCommandError(QStringLiteral("the output '%1' must end in .jpg, .jpeg or .bmp").arg(output));
        return 2;
    }
    if (isSameFile(source, output)) {
        printCommandError(QStringLiteral("the output must be another file than the source '%1'").arg(source));
        return 2;
    }
    setImageMessageHandler(printCommandError);
    SettingsStore::setProblemReporter(printCommandError);
    try {
        const Settings settings = loadCommandSettings(CommandNeeds::Values);
        // The system's font list takes as long to load as the frame takes to read and process:
        // load it on a second thread meanwhile. The texts wait for it where they need it.
        const std::jthread fontLoader([fonts = std::array{overlayFont(settings.text), overlayFont(settings.date)}] {
            for (const QFont& font : fonts) {
                // Measuring a height makes the font get loaded; the value itself is not needed.
                QFontMetrics(font).height();
            }
        });
        const FinishOptions options = finishOptions(settings);
        Bitmap picture = finishPicture(source, QDateTime::currentDateTime(), options);
        writeFinishedPicture(picture, output, format, options.image);
    } catch (const std::exception& error) {
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

} // namespace skyloupe
