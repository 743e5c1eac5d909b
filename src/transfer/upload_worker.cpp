/*
 * Runs one picture's upload on its own thread and keeps the upload timer from restarting while a
 * worker still runs. UploadWorker::run shows "Uploading." and then ".." once connected, stores
 * through the shared transport, logs the outcome, reopens the connection on every second failure,
 * posts the timer step, shows "...", and logs out when the job asks. UploadRunner lives on the
 * user-interface thread, owns each worker until its thread ends, and sets m_workerRunning from
 * start until the worker's timer step, so setUploadingOn switches the timer on only when no worker
 * is left to do it.
 */
#include "transfer/upload_worker.h"

#include "core/datetime_text.h"
#include "core/program_state.h"

#include <QDateTime>
#include <QPointer>

namespace skyloupe {

UploadWorker::UploadWorker(UploadTransport& transport, UploadJob job) : m_transport(transport), m_job(std::move(job)) {}

void UploadWorker::run() {
    // Status text goes through post, so the label changes on the user-interface thread in the same
    // order as the log lines.
    auto status = [this](const QString& text) {
        m_transport.post([text](UploadFeedback& feedback) { feedback.showStatus(text); });
    };
    const QString uploading = uiText(QStringLiteral("Uploading"));

    status(uploading + QStringLiteral("."));
    // The `connected` callback runs inside store's hold of the connection, between logging in and
    // the transfer.
    m_succeeded = m_transport.store(m_job, m_outcome, [&] { status(uploading + QStringLiteral("..")); });
    const QString reply = QStringLiteral(" (") + m_outcome + QStringLiteral(")");
    if (m_succeeded) {
        m_transport.appendLog(uiText(QStringLiteral("SendFileOK")) + reply);
        m_arrivedAt = QTime::currentTime();
    } else {
        m_transport.appendLog(uiText(QStringLiteral("ERR_SendFile")) + reply);
        status(uiText(QStringLiteral("ERR_SendFile1")));
        // Every second failure counted opens the connection afresh.
        if (m_transport.isSecondSendFailure()) {
            m_transport.connectToServer(m_job.server, false);
        }
    }
    // The timer step is copied into the posted step; a worker given none switches the timer on
    // directly.
    m_transport.post([timerStep = m_timerStep](UploadFeedback& feedback) {
        if (timerStep) {
            timerStep();
        } else {
            feedback.uploadTimerOn();
        }
    });
    status(uploading + QStringLiteral("..."));
    // The log-out comes after the timer step was posted, so a next worker may already be waiting;
    // the transport keeps the disconnect and that worker's store from overlapping.
    if (m_job.logOutAfterUpload) {
        m_transport.disconnectFromServer();
    }
}

UploadRunner::UploadRunner(UploadTransport& transport, UploadFeedback& feedback)
    : m_transport(transport), m_feedback(feedback) {}

UploadRunner::~UploadRunner() {
    // Abort first so a worker blocked on the server wakes and fails instead of holding wait() for
    // the whole timeout.
    m_transport.abort();
    for (const std::unique_ptr<UploadWorker>& worker : m_workers) {
        worker->wait();
    }
}

UploadWorker* UploadRunner::start(UploadJob job) {
    auto worker = std::make_unique<UploadWorker>(m_transport, std::move(job));
    // The QPointer turns a timer step that runs after the runner is gone into nothing.
    worker->setTimerStep([runner = QPointer<UploadRunner>(this)] {
        if (runner) {
            runner->workerReachedTimerStep();
        }
    });
    UploadWorker* started = worker.get();
    // With `this` as context the slot runs on the runner's thread; wait() makes sure run() has
    // returned before its results are read and the worker deleted.
    connect(started, &QThread::finished, this, [this, started] {
        started->wait();
        const bool succeeded = started->succeeded();
        // Copied before the erase below deletes the worker, since `started` dangles after it.
        const QString outcome = started->outcome();
        if (succeeded) {
            m_lastUploadTime = timeText(started->arrivedAt(), ClockSeparator);
        }
        std::erase_if(m_workers, [started](const auto& owned) { return owned.get() == started; });
        emit workerFinished(succeeded, outcome);
    });
    m_workers.push_back(std::move(worker));
    // Set before the thread starts, so a setUploadingOn arriving meanwhile leaves the timer to
    // this worker.
    m_workerRunning = true;
    started->start();
    return started;
}

void UploadRunner::setUploadingOn(bool on) {
    m_uploadingOn = on;
    // Example: switched on while a worker runs, nothing happens here; that worker's timer step
    // then sees m_uploadingOn true and switches the timer on.
    if (on && !m_workerRunning) {
        m_feedback.uploadTimerOn();
    }
}

UploadWorker* UploadRunner::latestWorker() const {
    return m_workers.empty() ? nullptr : m_workers.back().get();
}

void UploadRunner::workerReachedTimerStep() {
    // Cleared first so a later setUploadingOn starts the timer itself.
    m_workerRunning = false;
    if (m_uploadingOn) {
        m_feedback.uploadTimerOn();
    }
}

} // namespace skyloupe
