#pragma once

#include <QObject>
#include <QString>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

namespace skyloupe {

class FtpConnection;
class UploadFeedback;

// The upload worker: one thread per picture. It sends LocalFile as RemoteFileName (BaseName + "." +
// Extension) through the one FTP connection, logs the outcome, applies the reconnect rule, and hands
// every user-interface step to the user-interface thread in order.
class TFTPSendImage final : public QThread {
    Q_OBJECT
public:
    explicit TFTPSendImage(FtpConnection& connection);

    QString LocalFile;
    QString Extension; // "jpg" or "bmp"
    QString BaseName;
    QString RemoteFileName;

    // After the thread ended: whether the picture arrived, and the text between the brackets of its
    // log line (the server's reply, or what failed).
    bool succeeded() const { return m_succeeded; }
    const QString& outcome() const { return m_outcome; }
    // Runs on the user-interface thread for the timer step, instead of switching the timer on directly.
    void setTimerStep(std::function<void()> step) { m_timerStep = std::move(step); }

protected:
    void run() override;

private:
    FtpConnection& m_connection;
    std::function<void()> m_timerStep;
    bool m_succeeded = false;
    QString m_outcome;
};

// Starts the upload workers and owns them until they end. It keeps two rules about the upload timer:
// a worker switches the timer on again only while uploading is switched on, and uploading switched
// on while a worker runs starts the timer only when that worker switches it on, so workers never
// overlap. Lives on the user-interface thread.
class UploadRunner final : public QObject {
    Q_OBJECT
public:
    UploadRunner(FtpConnection& connection, UploadFeedback& feedback);
    // Wakes any transfer still under way and waits for every worker.
    ~UploadRunner() override;

    // Starts a worker for one picture; the caller has switched the upload timer off.
    TFTPSendImage* start(const QString& localFile, const QString& extension, const QString& baseName);

    // The user's switch. Switching on starts the timer at once unless a worker is still to do so.
    void setUploadingOn(bool on);
    // Whether a worker has yet to reach its timer step.
    bool isWorkerRunning() const { return m_workerRunning; }
    // The worker most recently started, while it exists.
    TFTPSendImage* latestWorker() const;

    // The worker's timer step, run on the user-interface thread.
    void workerReachedTimerStep();

signals:
    // A worker's thread has ended (the worker is deleted right after), with its outcome.
    void workerFinished(bool succeeded, const QString& outcome);

private:
    FtpConnection& m_connection;
    UploadFeedback& m_feedback;
    std::vector<std::unique_ptr<TFTPSendImage>> m_workers;
    bool m_uploadingOn = false;
    bool m_workerRunning = false;
};

} // namespace skyloupe
