#include "timelapse/daily_timelapse.h"

#include "core/program_state.h"
#include "cycle/dated_copy.h"
#include "timelapse/timelapse_video.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include <optional>

namespace skyloupe {

namespace {

constexpr int CheckIntervalMs = 30'000;

// What a day's video came to, carried back from its thread.
struct DayOutcome {
    QString videoName;
    Result<TimelapseSummary> made;
    QStringList skipped; // "NAME (reason)"
    std::optional<bool> isPublished;
    QString publishOutcome;
    QString remoteName;
    QString recordProblem; // why the video is not in the record of written copies
};

} // namespace

QString dailyTimelapseName(const QDate& day) {
    return QStringLiteral("timelapse-%1.mp4").arg(day.toString(Qt::ISODate));
}

DailyTimelapseMaker::DailyTimelapseMaker(UploadTransport& transport, UploadFeedback& feedback, const Settings& settings)
    : m_transport(transport), m_feedback(feedback), m_settings(settings) {
    m_thread.setMaxThreadCount(1);
    connect(&m_timer, &QTimer::timeout, this, &DailyTimelapseMaker::check);
    m_timer.start(CheckIntervalMs);
}

DailyTimelapseMaker::~DailyTimelapseMaker() {
    m_isStopping = true;
    if (m_isPublishing) {
        m_transport.abort(); // the end of the program: no transfer outlives it
    }
    m_thread.waitForDone();
}

void DailyTimelapseMaker::log(const QString& text) {
    m_feedback.appendLogLine(logLine(text));
}

void DailyTimelapseMaker::check() {
    const DailyTimelapse settings = m_settings.program.dailyTimelapse;
    if (!settings.isOn || m_isBusy) {
        return;
    }
    const QDateTime now = m_clock();
    if (now.time() < QTime(settings.atMinutes / 60, settings.atMinutes % 60)) {
        return;
    }
    const QDate day = now.date().addDays(-1);
    if (m_lastDay == day) {
        return;
    }
    m_lastDay = day;
    const QString videoName = dailyTimelapseName(day);
    const QString folder = m_settings.upload.imagesDirectory.trimmed();
    if (folder.isEmpty()) {
        log(uiText(QStringLiteral("TimelapseNotWritten")) + QStringLiteral(": ") + videoName + QStringLiteral(" (") +
            uiText(QStringLiteral("TimelapseNoFolder")) + QLatin1Char(')'));
        emit finished();
        return;
    }
    const QString output = QDir(folder).filePath(videoName);
    if (QFileInfo::exists(output)) {
        return; // made by a former run
    }
    // The job is fixed here, with the settings in force, as a cycle's is.
    std::optional<UploadJob> job;
    if (settings.isUploaded) {
        job = uploadJob(m_settings, output, QStringLiteral("mp4"));
    }
    m_isBusy = true;
    m_thread.start([this, request = TimelapseRequest{folder, output, 25, day, day}, job, videoName] {
        DayOutcome outcome{videoName, Failure{QString()}, {}, std::nullopt, {}, {}, {}};
        TimelapseCallbacks callbacks;
        callbacks.pictureSkipped = [&outcome](const QString& path, const QString& reason) {
            outcome.skipped << QFileInfo(path).fileName() + QStringLiteral(" (") + reason + QLatin1Char(')');
        };
        callbacks.isCancelled = [this] { return m_isStopping.load(); };
        outcome.made = makeTimelapse(request, callbacks);
        if (outcome.made) {
            // The video counts for the copies' limits as the copies do.
            if (const Result<> recorded = WrittenCopies().add(request.output); !recorded) {
                outcome.recordProblem = recorded.reason();
            }
        }
        if (outcome.made && job && !m_isStopping) {
            outcome.remoteName = job->RemoteFileName();
            m_isPublishing = true;
            outcome.isPublished = m_transport.store(*job, outcome.publishOutcome, [] {});
            m_isPublishing = false;
            if (job->logOutAfterUpload) {
                m_transport.disconnectFromServer();
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, outcome] {
                m_isBusy = false;
                for (const QString& skipped : outcome.skipped) {
                    log(uiText(QStringLiteral("TimelapseSkipped")) + QStringLiteral(": ") + skipped);
                }
                if (outcome.made) {
                    log(uiText(QStringLiteral("TimelapseWritten")) + QStringLiteral(": ") + outcome.videoName +
                        QStringLiteral(" (%1 %2)")
                            .arg(QLocale().toString(qlonglong(outcome.made->frames)),
                                 uiText(QStringLiteral("TimelapsePictures"))));
                } else {
                    log(uiText(QStringLiteral("TimelapseNotWritten")) + QStringLiteral(": ") + outcome.videoName +
                        QStringLiteral(" (") + outcome.made.reason() + QLatin1Char(')'));
                }
                if (!outcome.recordProblem.isEmpty()) {
                    log(QStringLiteral("The copies' limits will not remove %1 (%2)")
                            .arg(outcome.videoName, outcome.recordProblem));
                }
                if (outcome.isPublished) {
                    log(uiText(*outcome.isPublished ? QStringLiteral("TimelapsePublished")
                                                    : QStringLiteral("TimelapseNotPublished")) +
                        QStringLiteral(": ") + outcome.remoteName + QStringLiteral(" (") + outcome.publishOutcome +
                        QLatin1Char(')'));
                }
                emit finished();
            },
            Qt::QueuedConnection);
    });
}

} // namespace skyloupe
