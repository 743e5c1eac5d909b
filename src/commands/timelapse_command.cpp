/*
 * Runs `--timelapse`. It parses the folder, the output and the options into a TimelapseRequest,
 * hands it to makeTimelapse with callbacks, then prints a summary. The callbacks join the two
 * parts: skipped pictures are printed above a progress line kept on standard error, progress
 * rewrites that line, and cancellation reads a flag that SIGINT or SIGTERM sets. It returns 2 for
 * wrong use, 1 when makeTimelapse fails and 0 when the video is written.
 */
#include "commands/timelapse_command.h"

#include "commands/command_output.h"
#include "timelapse/timelapse_video.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace skyloupe {

namespace {

constexpr const char* Usage =
    "usage: skyloupe-uploader --timelapse FOLDER OUTPUT.mp4 [--fps N] [--from YYYY-MM-DD] [--to YYYY-MM-DD]";

// Written only by the signal handler and read by isCancelled; volatile sig_atomic_t makes that
// exchange well defined.
volatile std::sig_atomic_t stopAsked = 0;

extern "C" void askToStop(int) {
    stopAsked = 1;
}

// The request the arguments after --timelapse make, or why they make none.
Result<TimelapseRequest> parseArguments(const QStringList& arguments) {
    TimelapseRequest request;
    QStringList places;
    // Index 0 is the program and index 1 is --timelapse. Words without "--" are the folder and the
    // output, in that order, and each option takes the next word. For example, "FOLDER out.mp4
    // --fps 30" gives those two places at 30 frames per second.
    for (qsizetype i = 2; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (!argument.startsWith(QStringLiteral("--"))) {
            places.append(argument);
            continue;
        }
        // An option given as the last word has no value to take.
        if (i + 1 == arguments.size()) {
            return Failure{QStringLiteral("'%1' needs a value").arg(argument)};
        }
        const QString& value = arguments[++i];
        if (argument == QStringLiteral("--fps")) {
            bool isNumber = false;
            request.framesPerSecond = value.toInt(&isNumber);
            if (!isNumber || request.framesPerSecond < MinimumFramesPerSecond ||
                request.framesPerSecond > MaximumFramesPerSecond) {
                return Failure{QStringLiteral("--fps takes a whole number from %1 to %2, not '%3'")
                                   .arg(MinimumFramesPerSecond)
                                   .arg(MaximumFramesPerSecond)
                                   .arg(value)};
            }
        } else if (argument == QStringLiteral("--from") || argument == QStringLiteral("--to")) {
            const QDate date = QDate::fromString(value, QStringLiteral("yyyy-MM-dd"));
            if (!date.isValid()) {
                return Failure{QStringLiteral("%1 takes a date as YYYY-MM-DD, not '%2'").arg(argument, value)};
            }
            (argument == QStringLiteral("--from") ? request.from : request.to) = date;
        } else {
            return Failure{QStringLiteral("unknown option '%1'").arg(argument)};
        }
    }
    // Plain words may come before, between or after options, but exactly two are needed.
    if (places.size() != 2) {
        return Failure{QStringLiteral("a folder and an output file are needed")};
    }
    request.folder = places[0];
    request.output = places[1];
    if (!request.output.endsWith(QStringLiteral(".mp4"), Qt::CaseInsensitive)) {
        return Failure{QStringLiteral("the output '%1' must end in .mp4").arg(request.output)};
    }
    // Equal --from and --to dates pass.
    if (request.from && request.to && *request.from > *request.to) {
        return Failure{QStringLiteral("--from %1 is after --to %2")
                           .arg(request.from->toString(Qt::ISODate), request.to->toString(Qt::ISODate))};
    }
    return request;
}

// "2 min 10 s", "1 h 5 min", "40 s".
QString durationText(qint64 seconds) {
    // Hours drop the seconds: 3725 gives "1 h 2 min", and 130 gives "2 min 10 s".
    if (seconds >= 3600) {
        return QStringLiteral("%1 h %2 min").arg(seconds / 3600).arg(seconds % 3600 / 60);
    }
    if (seconds >= 60) {
        return QStringLiteral("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
    }
    return QStringLiteral("%1 s").arg(seconds);
}

// The line that counts the pictures on a terminal, rewritten in place; nothing elsewhere.
class ProgressLine {
public:
    // The line is shown only when standard error is a terminal, so escape codes never reach a file
    // or pipe. The clock starts when the object is made.
    ProgressLine() : m_isShown(::isatty(STDERR_FILENO) == 1) { m_clock.start(); }

    void show(qsizetype done, qsizetype total) {
        if (!m_isShown) {
            return;
        }
        // Scales the elapsed milliseconds by the remaining count over the done count. After 20000
        // ms with 10 of 40 done, that is 20000 × 30 / 10 / 1000 = 60 s, shown as "1 min 0 s".
        const qint64 secondsLeft = m_clock.elapsed() * (total - done) / done / 1000;
        // \r returns to the start of the line and \033[K erases it, so the new count replaces the
        // old one.
        std::fprintf(stderr, "\r\033[K%lld of %lld pictures, %s left", static_cast<long long>(done),
                     static_cast<long long>(total), qPrintable(durationText(secondsLeft)));
        std::fflush(stderr);
    }

    void clear() {
        if (m_isShown) {
            std::fprintf(stderr, "\r\033[K");
            std::fflush(stderr);
        }
    }

private:
    bool m_isShown;
    QElapsedTimer m_clock;
};

} // namespace

int runTimelapseCommand(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const Result<TimelapseRequest> request = parseArguments(QCoreApplication::arguments());
    if (!request) {
        printCommandError(request.reason());
        printCommandError(QString::fromUtf8(Usage));
        return 2;
    }
    // Ctrl-C (or a stop) ends the video between two pictures, and nothing of it is left.
    struct sigaction stop {};
    stop.sa_handler = askToStop;
    // SA_RESETHAND puts back the default action after the first signal, so a second Ctrl-C ends
    // the program at once.
    stop.sa_flags = SA_RESETHAND;
    sigemptyset(&stop.sa_mask);
    ::sigaction(SIGINT, &stop, nullptr);
    ::sigaction(SIGTERM, &stop, nullptr);

    ProgressLine progress;
    TimelapseCallbacks callbacks;
    // The progress line is cleared first, so each skip message starts on a clean line.
    callbacks.pictureSkipped = [&progress](const QString& path, const QString& reason) {
        progress.clear();
        std::fprintf(stderr, "Skipped %s: %s\n", qPrintable(QFileInfo(path).fileName()), qPrintable(reason));
    };
    callbacks.progress = [&progress](qsizetype done, qsizetype total) { progress.show(done, total); };
    callbacks.isCancelled = [] { return stopAsked != 0; };
    const Result<TimelapseSummary> video = makeTimelapse(*request, callbacks);
    // Clears the progress line before the final message or error is printed.
    progress.clear();
    if (!video) {
        printCommandError(video.reason());
        return 1;
    }
    std::printf("Wrote %s: %lld pictures at %d frames per second, %d×%d (%lld skipped)\n", qPrintable(request->output),
                static_cast<long long>(video->frames), request->framesPerSecond, video->size.width(),
                video->size.height(), static_cast<long long>(video->skipped));
    return 0;
}

} // namespace skyloupe
