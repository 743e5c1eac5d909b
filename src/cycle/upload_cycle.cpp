#include "cycle/upload_cycle.h"

#include "core/datetime_text.h"
#include "core/file_reading.h"
#include "core/program_version.h"
#include "core/zmienne.h"
#include "cycle/dated_copy.h"
#include "imaging/bmp_codec.h"
#include "imaging/frame_finishing.h"

#include <QCryptographicHash>
#include <QPointer>

#include <stdexcept>

namespace skyloupe {

namespace {

// Everything a cycle's thread works with, fixed on the user-interface thread when the cycle starts.
struct CycleWork {
    FrameGrab grab;
    QString framePath;
    PublishedFrame output;
    QDateTime now;
    FinishOptions options;
    std::optional<QString> copiesFolder; // set while dated copies are kept
    CopyLimits copyLimits;
    bool isDigestWanted = false; // the public picture is checked against the finished file
};

// The SHA-256 of the file at `path`; empty when it cannot be read.
QByteArray fileDigest(const QString& path) {
    constexpr qint64 MaximumBytes = qint64(1) << 30;
    const FileContents file = readRegularFile(path, MaximumBytes);
    return file.status == FileContents::Status::Read ? QCryptographicHash::hash(file.bytes, QCryptographicHash::Sha256)
                                                     : QByteArray();
}

CycleEnd failedAt(CycleEnd::Step step, const QString& problem) {
    CycleEnd end;
    end.step = step;
    end.problem = problem;
    return end;
}

// Grab, frame file, finishing, finished file and dated copy, in the designed order. The frame file of
// a BMP cycle is the finished picture itself, so it is written once, finished.
CycleEnd runCycleWork(const CycleWork& work) {
    using Step = CycleEnd::Step;
    Result<Bitmap> frame = work.grab();
    if (!frame) {
        return failedAt(Step::FrameNotSaved, frame.reason());
    }
    try {
        if (work.output.path != work.framePath) {
            writeBmpFile(work.framePath, *frame);
        }
    } catch (const std::exception& error) {
        return failedAt(Step::FrameNotSaved, QString::fromUtf8(error.what()));
    }
    try {
        Bitmap picture = finishPicture(std::move(frame).value(), work.options, work.now);
        writeFinishedPicture(picture, work.output.path, work.output.format, work.options.image);
    } catch (const std::exception& error) {
        return failedAt(Step::FinishingFailed, QString::fromUtf8(error.what()));
    }
    CycleEnd end;
    if (work.isDigestWanted) {
        end.pictureDigest = fileDigest(work.output.path);
    }
    if (work.copiesFolder) {
        end.datedCopy = keepDatedCopy(work.output.path, *work.copiesFolder, work.now);
        end.removedCopies = keepCopiesWithin(*work.copiesFolder, work.copyLimits, work.now);
    }
    return end;
}

} // namespace

PublishedFrame publishedFrame(const QString& framePath) {
    if (FtpOptions.sendAsJpeg) {
        return {framePath.chopped(4) + QStringLiteral(".jpg"), QStringLiteral("jpg")};
    }
    return {framePath, QStringLiteral("bmp")};
}

UploadCycle::UploadCycle(CycleHost& host, UploadTransport& transport)
    : m_host(host), m_runner(transport, host),
      m_webChecks([&host](const QString& text) { host.appendLogLine(logLine(text)); }) {
    m_status.version = programVersion();
    connect(&m_webChecks, &WebChecks::publicCheckChanged, this, [this](PublicCheck check) {
        m_status.publicCheck = check;
        writeStatus();
    });
    m_cycleThread.setMaxThreadCount(1);
    m_cycleThread.setExpiryTimeout(-1);
    connect(&m_runner, &UploadRunner::workerFinished, this, &UploadCycle::uploadEnded);
}

UploadCycle::~UploadCycle() {
    // A cycle under way still ends, and reports to the event queue, which goes with this object.
    m_cycleThread.waitForDone();
}

// A failed upload is shown until the next one arrives: in the countdown, and by the host.
void UploadCycle::uploadEnded(bool succeeded, const QString& outcome) {
    enterPhase(Phase::Idle);
    if (succeeded) {
        m_lastFailureTime.clear();
        m_lastFailureReason.clear();
        m_status.lastSuccess = m_clock();
        m_status.consecutiveFailures = 0;
        reportCycle(false);
    } else {
        cycleFailed(outcome);
        constexpr qsizetype ShortReasonLength = 80;
        m_lastFailureTime = timeText(m_clock().time(), ClockSeparator);
        m_lastFailureReason =
            outcome.size() > ShortReasonLength ? outcome.left(ShortReasonLength - 1) + QChar(0x2026) : outcome;
    }
    m_host.showLastUploadFailed(!succeeded);
}

void UploadCycle::cycleFailed(const QString& reason) {
    ++m_status.consecutiveFailures;
    m_status.lastError = reason;
    m_status.lastErrorTime = m_clock();
    reportCycle(true);
}

void UploadCycle::reportCycle(bool failed) {
    ++m_status.cycles;
    const QDateTime now = m_clock();
    m_status.nextCycle = m_isUploadingOn ? now.addSecs(std::max(0, UploadInterval - SecondsElapsed)) : QDateTime();
    writeStatus();
    m_host.cycleReported(m_status, failed);
    m_webChecks.cycleEnded(!failed, failed ? QByteArray() : std::exchange(m_sentDigest, {}));
}

void UploadCycle::writeStatus() {
    m_status.written = m_clock();
    try {
        writeCycleStatus(cycleStatusPath(), m_status);
        m_statusProblem.clear();
    } catch (const std::exception& error) {
        const QString problem = QString::fromUtf8(error.what());
        if (problem != std::exchange(m_statusProblem, problem)) {
            m_host.appendLogLine(logLine(QStringLiteral("The status record cannot be written (%1)").arg(problem)));
        }
    }
}

void UploadCycle::logCopyProblem(const QString& problem) {
    // (Each cycle's problem names its own copy, so the texts differ: the hour counts for any.)
    const QDateTime now = m_clock();
    if (m_copyProblemTime.isValid() && m_copyProblemTime <= now && m_copyProblemTime.secsTo(now) < 3600) {
        return;
    }
    m_copyProblemTime = now;
    m_host.appendLogLine(
        logLine(GetText(QStringLiteral("ERR_SaveCopy")) + QStringLiteral(" (") + problem + QStringLiteral(")")));
}

void UploadCycle::enterPhase(Phase phase) {
    m_phase = phase;
    m_phaseStarted = std::chrono::steady_clock::now();
}

bool UploadCycle::isStuck() const {
    const auto age = std::chrono::steady_clock::now() - m_phaseStarted;
    switch (m_phase) {
    case Phase::Idle:
        return false;
    case Phase::Grabbing:
        return age > m_stuckLimits.grab;
    case Phase::Uploading:
        return age > m_stuckLimits.upload;
    }
    return false;
}

void UploadCycle::toggle() {
    m_isUploadingOn = !m_isUploadingOn;
    showSwitch();
    if (m_isUploadingOn) {
        UploadInterval = FtpOptions.refreshSeconds;
        m_host.setStatusVisible(true);
        m_runner.setUploadingOn(true); // the timer starts now, or when a running worker ends
    } else {
        m_runner.setUploadingOn(false); // a worker still running leaves the timer off
        m_host.uploadTimerOff();
        m_host.setStatusVisible(false);
    }
}

void UploadCycle::showSwitch() {
    m_host.setSwitchCaption(GetText(m_isUploadingOn ? QStringLiteral("Stop") : QStringLiteral("Run")));
}

QString UploadCycle::countdownText() const {
    const QString seconds = QString::number(UploadInterval - SecondsElapsed) + QStringLiteral(" s.");
    if (!m_lastFailureTime.isEmpty()) {
        return GetText(QStringLiteral("UploadFailedAt")) + QLatin1Char(' ') + m_lastFailureTime + QStringLiteral(": ") +
               m_lastFailureReason + QStringLiteral(". ") + GetText(QStringLiteral("NextTry")) + QLatin1Char(' ') +
               seconds;
    }
    QString next = GetText(QStringLiteral("NextUpdate")) + QLatin1Char(' ') + seconds;
    const QString last = LastUploadTime.get();
    if (last.isEmpty()) {
        return next;
    }
    return GetText(QStringLiteral("LastUpdate")) + QStringLiteral(": ") + last + QStringLiteral(". ") + next;
}

void UploadCycle::tick() {
    if (isCycleUnderWay()) {
        return; // the count starts again when the cycle's worker has uploaded
    }
    ++SecondsElapsed;
    m_host.showStatus(countdownText());
    if (SecondsElapsed < UploadInterval) {
        return;
    }
    SecondsElapsed = 0;
    startCycle(true);
}

void UploadCycle::runCycle() {
    startCycle(false);
}

void UploadCycle::startCycle(bool byCountdown) {
    if (isCycleUnderWay()) {
        return;
    }
    Result<FrameGrab> grab = m_host.cycleFrameGrab();
    if (!grab) {
        m_host.frameNotSaved(grab.reason());
        cycleFailed(grab.reason());
        return;
    }
    const PublishedFrame output = publishedFrame(TempFramePath);
    CycleWork work{std::move(grab).value(),
                   TempFramePath,
                   output,
                   m_clock(),
                   finishOptionsInForce(),
                   FtpOptions.keepDatedCopies ? std::optional(FtpOptions.imagesDirectory) : std::nullopt,
                   CopyLimits{FtpOptions.keepCopiesDays, FtpOptions.keepCopiesMegabytes},
                   !FtpOptions.publicAddress.trimmed().isEmpty()};
    m_isCycleUnderWay = true;
    enterPhase(Phase::Grabbing);
    m_isCycleByCountdown = byCountdown;
    m_cycleThread.start([this, work = std::move(work), output]() mutable {
        const CycleEnd end = runCycleWork(work);
        // The grab comes back to this object's thread with the outcome, and what it holds (the
        // camera, a QObject of that thread) is let go there: when the event runs, or when the object
        // goes with the event unrun.
        QMetaObject::invokeMethod(
            this, [this, end, output, grab = std::exchange(work.grab, nullptr)] { cycleEnded(end, output); },
            Qt::QueuedConnection);
    });
}

void UploadCycle::cycleEnded(const CycleEnd& end, const PublishedFrame& output) {
    m_isCycleUnderWay = false;
    enterPhase(Phase::Idle);
    switch (end.step) {
    case CycleEnd::Step::FrameNotSaved:
        m_host.frameNotSaved(end.problem);
        cycleFailed(end.problem);
        return;
    case CycleEnd::Step::FinishingFailed:
        m_host.showError(end.problem);
        cycleFailed(end.problem);
        return;
    case CycleEnd::Step::Finished:
        break;
    }
    m_status.lastFrame = m_clock();
    if (!end.datedCopy) {
        logCopyProblem(end.datedCopy.reason());
    } else if (!end.removedCopies.problem.isEmpty()) {
        logCopyProblem(end.removedCopies.problem);
    } else {
        m_copyProblemTime = QDateTime(); // a problem that comes back is told at once
    }
    if (m_isCycleByCountdown && !m_isUploadingOn) {
        return; // switched off while the frame was on its way
    }
    m_host.uploadTimerOff();
    m_sentDigest = end.pictureDigest;
    enterPhase(Phase::Uploading);
    m_runner.start(uploadJobInForce(output.path, output.format));
}

} // namespace skyloupe
