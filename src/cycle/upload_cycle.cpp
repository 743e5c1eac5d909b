#include "cycle/upload_cycle.h"

#include "core/datetime_text.h"
#include "core/file_reading.h"
#include "core/program_state.h"
#include "core/program_version.h"
#include "cycle/dated_copy.h"
#include "imaging/bmp_codec.h"
#include "imaging/frame_finishing.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QLocale>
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
    CopyNames copyNaming = CopyNames::LocaleDateTime;
    CopyLimits copyLimits;
    std::shared_ptr<WrittenCopies> writtenCopies;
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
    end.pictureBytes = QFileInfo(work.output.path).size();
    if (work.isDigestWanted) {
        end.pictureDigest = fileDigest(work.output.path);
    }
    if (work.copiesFolder) {
        const Result<QString> copy =
            keepDatedCopy(work.output.path, *work.copiesFolder, work.now, QLocale(), work.copyNaming);
        Result<> recorded;
        if (copy) {
            end.datedCopy = {};
            recorded = work.writtenCopies->add(*copy);
        } else {
            end.datedCopy = Failure{copy.reason()};
        }
        end.removedCopies = work.writtenCopies->keepWithin(*work.copiesFolder, work.copyLimits, work.now);
        if (!recorded && end.removedCopies.problem.isEmpty()) {
            end.removedCopies.problem = recorded.reason();
        }
    }
    return end;
}

} // namespace

PublishedFrame publishedFrame(const QString& framePath, const UploadSettings& upload) {
    if (upload.sendAsJpeg) {
        return {framePath.chopped(4) + QStringLiteral(".jpg"), QStringLiteral("jpg")};
    }
    return {framePath, QStringLiteral("bmp")};
}

UploadCycle::UploadCycle(CycleHost& host, UploadTransport& transport, const Settings& settings)
    : m_host(host), m_transport(transport), m_settings(settings), m_runner(transport, host),
      m_webChecks([&host](const QString& text) { host.appendLogLine(logLine(text)); }) {
    if (!StateDir.isEmpty()) {
        // A run that starts again (after a restart, or --once after --once) goes on from what the
        // former one knew.
        if (const Result<std::optional<CycleStatus>> former = readCycleStatus(cycleStatusPath());
            former.ok() && former->has_value()) {
            const CycleStatus& known = **former;
            m_status.lastFrame = known.lastFrame;
            m_status.lastSuccess = known.lastSuccess;
            m_status.consecutiveFailures = known.consecutiveFailures;
            m_status.lastError = known.lastError;
            m_status.lastErrorTime = known.lastErrorTime;
        }
    }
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
    // Workers end in the order they started: the transport carries one transfer at a time.
    Upload upload;
    if (!m_uploads.empty()) {
        upload = std::move(m_uploads.front());
        m_uploads.pop_front();
    }
    if (succeeded) {
        m_lastFailureTime.clear();
        m_lastFailureReason.clear();
    } else {
        // (The label shortens a long reason at its end; the whole one is in the transfer log.)
        constexpr qsizetype ShortReasonLength = 160;
        m_lastFailureTime = timeText(m_clock().time(), ClockSeparator);
        m_lastFailureReason =
            outcome.size() > ShortReasonLength ? outcome.left(ShortReasonLength - 1) + QChar(0x2026) : outcome;
    }
    endCycle(succeeded ? Result<>() : Result<>(Failure{outcome}), upload.digest, upload.bytes,
             [this, succeeded] { m_host.showLastUploadFailed(!succeeded); });
    showCountdown();
}

void UploadCycle::cameraFailed(const QString& reason) {
    // The time is the first cycle's without a picture; the reason is the latest.
    m_cameraFailureReason = reason;
    if (m_cameraFailureTime.isEmpty()) {
        m_cameraFailureTime = timeText(m_clock().time(), ClockSeparator);
        m_host.showCameraFailed(true, m_status.lastFrame);
    }
}

void UploadCycle::showCountdown() {
    if (m_isUploadingOn && !m_isHeld) {
        m_host.showStatusLine(countdownLine());
    }
}

void UploadCycle::endCycle(const Result<>& outcome, const QByteArray& sentDigest, qint64 sentBytes,
                           const std::function<void()>& tellHost) {
    const QDateTime now = m_clock();
    ++m_status.cycles;
    if (outcome) {
        m_status.lastSuccess = now;
        m_status.consecutiveFailures = 0;
    } else {
        ++m_status.consecutiveFailures;
        m_status.lastError = outcome.reason();
        m_status.lastErrorTime = now;
    }
    m_status.nextCycle =
        m_isUploadingOn ? now.addSecs(std::max(0, m_settings.upload.refreshSeconds - m_secondsElapsed)) : QDateTime();
    writeStatus();
    m_webChecks.cycleEnded(m_settings.upload, outcome.ok(), sentDigest, sentBytes);
    if (tellHost) {
        tellHost();
    }
    m_host.cycleReported(m_status, !outcome);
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
        logLine(uiText(QStringLiteral("ERR_SaveCopy")) + QStringLiteral(" (") + problem + QStringLiteral(")")));
}

bool UploadCycle::isStuck() const {
    const auto now = std::chrono::steady_clock::now();
    return (m_grabStarted && now - *m_grabStarted > m_stuckLimits.grab) ||
           (!m_uploads.empty() && now - m_uploads.front().started > m_uploads.front().limit);
}

void UploadCycle::toggle() {
    m_isUploadingOn = !m_isUploadingOn;
    if (!m_isUploadingOn && std::exchange(m_isHeld, false)) {
        m_status.waiting.clear(); // not waiting for the schedule: switched off
    }
    if (m_status.cycles > 0) {
        m_status.nextCycle = m_isUploadingOn ? m_clock().addSecs(m_settings.upload.refreshSeconds) : QDateTime();
        writeStatus();
    }
    showSwitch();
    if (m_isUploadingOn) {
        m_host.setStatusVisible(true);
        m_runner.setUploadingOn(true); // the timer starts now, or when a running worker ends
    } else {
        m_runner.setUploadingOn(false); // a worker still running leaves the timer off
        m_host.uploadTimerOff();
        m_host.setStatusVisible(false);
    }
}

void UploadCycle::showSwitch() {
    m_host.setSwitchCaption(uiText(m_isUploadingOn ? QStringLiteral("Stop") : QStringLiteral("Run")));
}

QString UploadCycle::failureText() const {
    const auto failure = [](const char* key, const QString& time, const QString& reason) {
        return uiText(QString::fromLatin1(key)) + QLatin1Char(' ') + time + QStringLiteral(": ") + reason +
               QLatin1Char('.');
    };
    // The camera's failure is the newer one: no upload was tried since.
    if (!m_cameraFailureTime.isEmpty()) {
        return failure("CameraFailedAt", m_cameraFailureTime, m_cameraFailureReason);
    }
    if (!m_lastFailureTime.isEmpty()) {
        return failure("UploadFailedAt", m_lastFailureTime, m_lastFailureReason);
    }
    return {};
}

StatusLine UploadCycle::countdownLine() const {
    const QString seconds =
        QString::number(m_settings.upload.refreshSeconds - m_secondsElapsed) + QStringLiteral(" s.");
    if (const QString failure = failureText(); !failure.isEmpty()) {
        return {failure, QLatin1Char(' ') + uiText(QStringLiteral("NextTry")) + QLatin1Char(' ') + seconds};
    }
    QString next = uiText(QStringLiteral("NextUpdate")) + QLatin1Char(' ') + seconds;
    const QString& last = m_runner.lastUploadTime();
    if (last.isEmpty()) {
        return {next, {}};
    }
    return {uiText(QStringLiteral("LastUpdate")) + QStringLiteral(": ") + last + QStringLiteral(". ") + next, {}};
}

StatusLine UploadCycle::progressLine(const QString& workerText) const {
    if (const std::optional<ServerWait> wait = m_transport.serverWait()) {
        return {serverWaitText(*wait), {}};
    }
    if (const QString failure = failureText(); !failure.isEmpty()) {
        return {failure, QLatin1Char(' ') + uiText(QStringLiteral("TryingAgain"))};
    }
    return {workerText, {}};
}

const ActiveState& UploadCycle::scheduleState(const QDateTime& now) {
    if (!m_schedule || m_schedule->hours() != m_settings.program.activeHours) {
        m_schedule.emplace(m_settings.program.activeHours, m_zone);
        m_scheduleCheckedAt = QDateTime();
    }
    if (m_schedule->isAlwaysActive()) {
        static const ActiveState always;
        return always;
    }
    // (A clock set back is looked at afresh too.)
    if (!m_scheduleCheckedAt.isValid() || now < m_scheduleCheckedAt || now >= m_scheduleState.recheckAt) {
        m_scheduleState = m_schedule->stateAt(now);
        m_scheduleCheckedAt = now;
    }
    return m_scheduleState;
}

void UploadCycle::holdForSchedule(const ActiveState& state) {
    m_secondsElapsed = 0;
    const QString reason = waitReasonName(state.reason);
    if (!m_isHeld || m_status.waiting != reason || m_status.nextCycle != state.nextStart) {
        m_isHeld = true;
        m_status.waiting = reason;
        m_status.nextCycle = state.nextStart;
        writeStatus();
        m_heldText = uiText(QStringLiteral("WaitingUntil"));
        if (state.nextStart.isValid()) {
            const QDateTime start = state.nextStart.toTimeZone(m_zone);
            m_heldText += QLatin1Char(' ') + (start.date() == m_clock().toTimeZone(m_zone).date()
                                                  ? start.toString(QStringLiteral("HH:mm"))
                                                  : QLocale().toString(start, QLocale::ShortFormat));
        }
        static const std::pair<WaitReason, const char*> ReasonKeys[] = {
            {WaitReason::Hours, "WaitActiveHours"}, {WaitReason::Days, "WaitActiveDays"}, {WaitReason::Sun, "WaitSun"}};
        for (const auto& [known, key] : ReasonKeys) {
            if (known == state.reason) {
                m_heldText += QStringLiteral(" (") + uiText(QString::fromLatin1(key)) + QLatin1Char(')');
            }
        }
        m_host.appendLogLine(logLine(m_heldText));
    }
    m_host.showStatusLine({m_heldText, {}});
}

void UploadCycle::tick() {
    if (isCycleUnderWay()) {
        return; // the count starts again when the cycle's worker has uploaded
    }
    const ActiveState& schedule = scheduleState(m_clock());
    if (!schedule.isActive) {
        holdForSchedule(schedule);
        return;
    }
    if (std::exchange(m_isHeld, false)) {
        m_status.waiting.clear();
        m_secondsElapsed = m_settings.upload.refreshSeconds - 1; // the active time starts with a picture
    }
    ++m_secondsElapsed;
    m_host.showStatusLine(countdownLine());
    if (m_secondsElapsed < m_settings.upload.refreshSeconds) {
        return;
    }
    m_secondsElapsed = 0;
    startCycle(true);
}

void UploadCycle::runCycle() {
    m_secondsElapsed = 0; // the next counted cycle is a whole interval after this one
    startCycle(false);
}

void UploadCycle::startCycle(bool byCountdown) {
    if (isCycleUnderWay()) {
        return;
    }
    m_host.cycleStarted();
    Result<FrameGrab> grab = m_host.cycleFrameGrab();
    if (!grab) {
        cameraFailed(grab.reason());
        endCycle(Failure{grab.reason()}, {}, 0, [&] { m_host.frameNotSaved(grab.reason()); });
        showCountdown();
        return;
    }
    const PublishedFrame output = publishedFrame(TempFramePath, m_settings.upload);
    CycleWork work{std::move(grab).value(),
                   TempFramePath,
                   output,
                   m_clock(),
                   finishOptions(m_settings),
                   m_settings.upload.keepDatedCopies ? std::optional(m_settings.upload.imagesDirectory) : std::nullopt,
                   CopyNames(m_settings.upload.copyNames),
                   CopyLimits{m_settings.upload.keepCopiesDays, m_settings.upload.keepCopiesMegabytes},
                   m_writtenCopies,
                   !m_settings.upload.publicAddress.trimmed().isEmpty()};
    m_isCycleUnderWay = true;
    m_grabStarted = std::chrono::steady_clock::now();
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
    m_grabStarted.reset();
    switch (end.step) {
    case CycleEnd::Step::FrameNotSaved:
        cameraFailed(end.problem);
        endCycle(Failure{end.problem}, {}, 0, [&] { m_host.frameNotSaved(end.problem); });
        showCountdown();
        return;
    case CycleEnd::Step::FinishingFailed:
        endCycle(Failure{end.problem}, {}, 0, [&] { m_host.showError(end.problem); });
        return;
    case CycleEnd::Step::Finished:
        break;
    }
    m_status.lastFrame = m_clock();
    if (!std::exchange(m_cameraFailureTime, QString()).isEmpty()) {
        m_cameraFailureReason.clear();
        m_host.showCameraFailed(false, m_status.lastFrame);
    }
    if (!end.datedCopy) {
        logCopyProblem(end.datedCopy.reason());
    } else if (!end.removedCopies.problem.isEmpty()) {
        logCopyProblem(end.removedCopies.problem);
    } else {
        m_copyProblemTime = QDateTime(); // a problem that comes back is told at once
    }
    if (m_isCycleByCountdown && !m_isUploadingOn) {
        writeStatus(); // switched off while the frame was on its way: nothing is sent
        m_host.cycleReported(m_status, false);
        return;
    }
    m_host.uploadTimerOff();
    const auto limit = m_stuckLimits.upload +
                       std::chrono::seconds(end.pictureBytes / std::max<qint64>(1, m_stuckLimits.uploadBytesPerSecond));
    UploadJob job = uploadJob(m_settings, output.path, output.format);
    m_uploads.push_back({end.pictureDigest, end.pictureBytes, std::chrono::steady_clock::now(),
                         std::chrono::duration_cast<std::chrono::milliseconds>(limit)});
    m_runner.start(std::move(job));
}

} // namespace skyloupe
