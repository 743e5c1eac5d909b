#pragma once

#include "transfer/upload_transport.h"

#include <QObject>
#include <QString>
#include <QThread>
#include <QTime>

#include <functional>
#include <memory>
#include <vector>

namespace skyloupe {

// The upload worker: one thread per picture. It publishes its job through the program's one
// transport, logs the outcome, applies the reconnect rule, and hands every user-interface step to
// the user-interface thread in order. It reads nothing but its job.
class UploadWorker final : public QThread {
    Q_OBJECT
public:
    UploadWorker(UploadTransport& transport, UploadJob job);

    const UploadJob& job() const { return m_job; }

    // After the thread ended: whether the picture arrived, and the text between the brackets of its
    // log line (the server's reply, or what failed).
    bool succeeded() const { return m_succeeded; }
    const QString& outcome() const { return m_outcome; }
    // When the picture arrived (invalid when it did not).
    QTime arrivedAt() const { return m_arrivedAt; }
    // Runs on the user-interface thread for the timer step, instead of switching the timer on directly.
    void setTimerStep(std::function<void()> step) { m_timerStep = std::move(step); }

protected:
    void run() override;

private:
    UploadTransport& m_transport;
    const UploadJob m_job;
    std::function<void()> m_timerStep;
    bool m_succeeded = false;
    QString m_outcome;
    QTime m_arrivedAt;
};

// Starts the upload workers and owns them until they end. It keeps two rules about the upload timer:
// a worker switches the timer on again only while uploading is switched on, and uploading switched
// on while a worker runs starts the timer only when that worker switches it on, so workers never
// overlap. Lives on the user-interface thread.
class UploadRunner final : public QObject {
    Q_OBJECT
public:
    UploadRunner(UploadTransport& transport, UploadFeedback& feedback);
    // Wakes any transfer still under way and waits for every worker.
    ~UploadRunner() override;

    // Starts a worker for one picture; the caller has switched the upload timer off.
    UploadWorker* start(UploadJob job);

    // The user's switch. Switching on starts the timer at once unless a worker is still to do so.
    void setUploadingOn(bool on);
    // Whether a worker has yet to reach its timer step.
    bool isWorkerRunning() const { return m_workerRunning; }
    // The worker most recently started, while it exists.
    UploadWorker* latestWorker() const;
    // The time of day the last picture arrived, as the status line shows it; empty before one did.
    const QString& lastUploadTime() const { return m_lastUploadTime; }

    // The worker's timer step, run on the user-interface thread.
    void workerReachedTimerStep();

signals:
    // A worker's thread has ended (the worker is deleted right after), with its outcome.
    void workerFinished(bool succeeded, const QString& outcome);

private:
    UploadTransport& m_transport;
    UploadFeedback& m_feedback;
    std::vector<std::unique_ptr<UploadWorker>> m_workers;
    bool m_uploadingOn = false;
    bool m_workerRunning = false;
    QString m_lastUploadTime;
};

} // namespace skyloupe
