#include "cycle/upload_cycle.h"

#include "core/datetime_text.h"
#include "core/zmienne.h"
#include "cycle/dated_copy.h"
#include "imaging/frame_finishing.h"

#include <stdexcept>

namespace skyloupe {

PublishedFrame publishedFrame(const QString& framePath) {
    if (FtpOptions.sendAsJpeg) {
        return {framePath.chopped(4) + QStringLiteral(".jpg"), QStringLiteral("jpg")};
    }
    return {framePath, QStringLiteral("bmp")};
}

UploadCycle::UploadCycle(CycleHost& host, UploadTransport& transport) : m_host(host), m_runner(transport, host) {
    connect(&m_runner, &UploadRunner::workerFinished, this, &UploadCycle::uploadEnded);
}

// A failed upload is shown until the next one arrives: in the countdown, and by the host.
void UploadCycle::uploadEnded(bool succeeded, const QString& outcome) {
    if (succeeded) {
        m_lastFailureTime.clear();
        m_lastFailureReason.clear();
    } else {
        constexpr qsizetype ShortReasonLength = 80;
        m_lastFailureTime = timeText(m_clock().time(), ClockSeparator);
        m_lastFailureReason =
            outcome.size() > ShortReasonLength ? outcome.left(ShortReasonLength - 1) + QChar(0x2026) : outcome;
    }
    m_host.showLastUploadFailed(!succeeded);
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
    ++SecondsElapsed;
    m_host.showStatus(countdownText());
    if (SecondsElapsed < UploadInterval) {
        return;
    }
    SecondsElapsed = 0;
    runCycle();
}

void UploadCycle::runCycle() {
    if (!m_host.grabFrameTo(TempFramePath)) {
        m_host.frameNotSaved();
        return;
    }
    const auto [outputFile, extension] = publishedFrame(TempFramePath);
    const QDateTime now = m_clock();
    try {
        FinishFrame(TempFramePath, outputFile, extension, now, finishOptionsInForce());
    } catch (const std::exception& error) {
        m_host.showError(QString::fromUtf8(error.what()));
        return;
    }
    if (FtpOptions.keepDatedCopies) {
        if (const std::optional<QString> problem = keepDatedCopy(outputFile, FtpOptions.imagesDirectory, now)) {
            m_host.appendLogLine(logLine(GetText(QStringLiteral("ERR_SaveCopy")) + QStringLiteral(" (") + *problem +
                                         QStringLiteral(")")));
        }
    }
    m_host.uploadTimerOff();
    m_runner.start(uploadJobInForce(outputFile, extension));
}

} // namespace skyloupe
