/*
 * The capture commands without windows. One lists the capture drivers with their indexes. The
 * other picks a driver (from --driver N or the stored choice), grabs one frame, finishes it with
 * the stored settings and writes the file. Wrong use returns 2. A failure, including any exception
 * thrown while loading settings, opening the camera or writing, is printed on standard error and
 * returns 1.
 */
#include "commands/capture_commands.h"

#include "capture/camera_controls.h"
#include "capture/capture_backend.h"
#include "capture/capture_rules.h"
#include "commands/command_output.h"
#include "commands/finish_command.h"
#include "commands/settings_commands.h"
#include "commands/windowless_application.h"
#include "core/settings_store.h"
#include "core/settings_table.h"
#include "imaging/frame_finishing.h"
#include "imaging/picture_effects.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

namespace skyloupe {

int runListDriversCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    try {
        // The printed index is the position in this list; it is the number the snapshot command's
        // --driver and the stored Driver setting take.
        const QStringList drivers = driverNames(CaptureDeviceList::program());
        for (qsizetype index = 0; index < drivers.size(); ++index) {
            std::printf("%lld: %s\n", static_cast<long long>(index), qPrintable(drivers[index]));
        }
    } catch (const std::exception& error) {
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

int runSnapshotCommand(int argc, char** argv) {
    WindowlessApplication application(argc, argv);
    // Skips the program's name and the mode argument, leaving the output path and any --driver
    // option in either order.
    QStringList arguments = QCoreApplication::arguments().mid(2);
    std::optional<int> requestedIndex;
    if (const qsizetype option = arguments.indexOf(QStringLiteral("--driver")); option >= 0) {
        bool ok = false;
        // When --driver is the last argument, ok stays false, so that is wrong use. A value that
        // is not a number also leaves ok false.
        requestedIndex = option + 1 < arguments.size() ? arguments[option + 1].toInt(&ok) : -1;
        if (!ok) {
            printCommandError(QStringLiteral("--driver needs a driver index (see --list-drivers)"));
            return 2;
        }
        // Removes the option and its value, so ["out.jpg", "--driver", "1"] becomes ["out.jpg"]
        // and only the output path must remain.
        arguments.remove(option, 2);
    }
    // value(0) gives an empty string when no argument is left, and finishFormatFor turns that into
    // an empty format, so this is caught as wrong use.
    const QString format = finishFormatFor(arguments.value(0));
    if (arguments.size() != 1 || format.isEmpty()) {
        printCommandError(QStringLiteral("usage: skyloupe-uploader --snapshot OUTPUT.jpg|OUTPUT.bmp [--driver N]"));
        return 2;
    }
    setImageMessageHandler(printCommandError);
    SettingsStore::setProblemReporter(printCommandError);
    try {
        const Settings settings = loadCommandSettings(CommandNeeds::Values);
        SettingsStore store;
        store.openKey(SettingsStore::ProgramKey, false);
        const CaptureDeviceList& drivers = CaptureDeviceList::program();
        const std::optional<CaptureDriver> driver =
            requestedIndex ? drivers.driverAt(*requestedIndex) : storedCaptureDriver(drivers, store);
        // An index that matches no driver is wrong use (2). A missing stored choice is a failure
        // of the setup (1), so the two cases are told apart before opening anything.
        if (!driver && requestedIndex) {
            printCommandError(QStringLiteral("there is no capture driver %1; 'skyloupe-uploader --list-drivers' shows "
                                             "the drivers by index")
                                  .arg(*requestedIndex));
            return 2;
        }
        if (!driver) {
            printCommandError(QStringLiteral("No capture driver selected: choose one with --driver N, or store one "
                                             "with --set Driver=N ('skyloupe-uploader --list-drivers' shows them)"));
            return 1;
        }
        const std::unique_ptr<CaptureSession> session = openCamera(*driver);
        // A failed grab comes back as a Result with its reason, not as an exception, so it is
        // reported here with the driver's name.
        const Result<Bitmap> frame = session->grabFrame();
        if (!frame) {
            printCommandError(QStringLiteral("No frame came from %1 (%2)").arg(driver->name, frame.reason()));
            return 1;
        }
        // Finished exactly as an upload's frame is, with the stored settings, without a frame file.
        const FinishOptions options = finishOptions(settings);
        // The finishing time is taken now, after the frame arrived.
        Bitmap picture = finishPicture(*frame, options, QDateTime::currentDateTime());
        writeFinishedPicture(picture, arguments[0], format, options.image);
    } catch (const std::exception& error) {
        printCommandError(QString::fromUtf8(error.what()));
        return 1;
    }
    return 0;
}

} // namespace skyloupe
