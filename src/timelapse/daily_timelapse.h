#pragma once

#include "transfer/upload_transport.h"

#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <functional>

namespace skyloupe {

// The name of a day's video in the copies folder: "timelapse-YYYY-MM-DD.mp4".
QString dailyTimelapseName(const QDate& day);

// Makes the video of the day before from its dated copies every day at the time the settings give
// ("timelapse daily", "timelapse at"), into the copies folder, on a thread of its own while the cycle
// goes on; when asked ("timelapse upload"), publishes it beside the picture as "<file name>.mp4"
// through the program's transport, safe publishing included. A day's video is made once: a run that
// starts after the time makes the one it missed, and a video already there is left as it is. Every
// outcome goes to the transfer log. Lives on the user-interface thread.
class DailyTimelapseMaker final : public QObject {
    Q_OBJECT
public:
    // `settings` are the settings in force, which outlive the maker.
    DailyTimelapseMaker(UploadTransport& transport, UploadFeedback& feedback, const Settings& settings);
    // Stops a video under way (nothing half-written stays), wakes its transfer, and waits for its thread.
    ~DailyTimelapseMaker() override;
    DailyTimelapseMaker(const DailyTimelapseMaker&) = delete;
    DailyTimelapseMaker& operator=(const DailyTimelapseMaker&) = delete;

    // Starts the day's video when it is due; a timer calls it twice a minute.
    void check();
    bool isBusy() const { return m_isBusy; }
    // Whether a video is being sent: the transport is then busy for longer than a picture takes.
    bool isPublishing() const { return m_isPublishing; }
    // The clock that says when a video is due; tests set their own.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    // A day's video was made, or failed, and published when asked.
    void finished();

private:
    void log(const QString& text);

    UploadTransport& m_transport;
    UploadFeedback& m_feedback;
    const Settings& m_settings;
    std::function<QDateTime()> m_clock = [] { return QDateTime::currentDateTime(); };
    QTimer m_timer;
    QDate m_lastDay; // the last day whose video this run has made or tried
    bool m_isBusy = false;
    std::atomic<bool> m_isStopping = false;
    std::atomic<bool> m_isPublishing = false;
    QThreadPool m_thread;
};

} // namespace skyloupe
