/*
 * Builds the text of log lines and the upload job, and holds the plumbing every UploadTransport
 * shares: handing feedback steps to the user-interface thread, the long-wait watcher's callback,
 * and the refused identity behind its own mutex. post runs a step at once when already on the
 * user-interface thread and otherwise queues it on uiContext's thread, so steps from worker
 * threads and from the wait watcher arrive there in the order they were posted. appendLog stamps
 * the time when it is called, not when the line is shown.
 */
#include "transfer/upload_transport.h"

#include <utility>

#include "core/datetime_text.h"

#include <QDateTime>
#include <QThread>

namespace skyloupe {

QString inBrackets(const QString& text) {
    return QStringLiteral(" (") + text + QLatin1Char(')');
}

// The stamp is taken on the calling thread at the moment of the call, so a line queued from a
// worker shows when its step happened.
QString logLine(const QString& text) {
    return QStringLiteral("[") + dateTimeText(QDateTime::currentDateTime(), ClockSeparator) + QStringLiteral("] ") +
           text;
}

// The braces follow UploadJob's member order (localFile, extension, baseName, server,
// logOutAfterUpload); the job holds its own copies, so later changes to `settings` do not reach a
// transfer already started.
UploadJob uploadJob(const Settings& settings, const QString& localFile, const QString& extension) {
    return {localFile, extension, settings.upload.remoteBaseName, settings.server, settings.upload.logOutAfterUpload};
}

// The watch calls this from its own thread: only the start of a wait (a value) gets a transfer-log
// line, while both the start and the end (nullopt) are posted to the feedback, which keeps each
// wait and its end in order with the log line.
UploadTransport::UploadTransport(QObject* uiContext, UploadFeedback& feedback)
    : m_uiContext(uiContext), m_feedback(feedback), m_waitWatch([this](const std::optional<ServerWait>& wait) {
          if (wait) {
              appendLog(serverWaitText(*wait) + QStringLiteral(": ") + serverStepText(wait->step));
          }
          post([wait](UploadFeedback& feedback) { feedback.serverWaiting(wait); });
      }) {}

QString serverWaitText(const ServerWait& wait) {
    return uiText(QStringLiteral("WaitingForServer")).arg(wait.server, timeText(wait.since.time(), ClockSeparator));
}

QString serverStepText(ServerStep step) {
    switch (step) {
    case ServerStep::Connect:
        return uiText(QStringLiteral("StepConnect"));
    case ServerStep::Greeting:
        return uiText(QStringLiteral("StepGreeting"));
    case ServerStep::LogIn:
        return uiText(QStringLiteral("StepLogIn"));
    case ServerStep::Folder:
        return uiText(QStringLiteral("StepFolder"));
    case ServerStep::Transfer:
        return uiText(QStringLiteral("StepTransfer"));
    case ServerStep::Rename:
        return uiText(QStringLiteral("StepRename"));
    case ServerStep::Delete:
        return uiText(QStringLiteral("StepDelete"));
    case ServerStep::LogOut:
        return uiText(QStringLiteral("StepLogOut"));
    }
    // Reached only for a value outside the named steps, which then has empty text.
    return {};
}

bool UploadTransport::onUiThread() const {
    // False when there is no context or the context has been destroyed, since the QPointer is then
    // null.
    return m_uiContext && QThread::currentThread() == m_uiContext->thread();
}

void UploadTransport::post(std::function<void(UploadFeedback&)> step) {
    if (onUiThread()) {
        step(m_feedback);
        return;
    }
    // With no context left the step is dropped, so feedback never runs on a worker thread.
    if (m_uiContext) {
        // The queued lambda outlives this call, so it holds the feedback's address; the feedback
        // must outlive every step still queued.
        UploadFeedback* feedback = &m_feedback;
        QMetaObject::invokeMethod(
            m_uiContext, [step = std::move(step), feedback] { step(*feedback); }, Qt::QueuedConnection);
    }
}

void UploadTransport::appendLog(const QString& text) {
    const QString line = logLine(text);
    post([line](UploadFeedback& feedback) { feedback.appendLogLine(line); });
}

// Example: the same host, log-in and directory give false and keep everything; a change in any one
// of the three stores all three and gives true, so what was learnt of the old server can be
// dropped.
bool PublishTarget::becomes(const ServerSettings& server) {
    if (server.host == m_host && server.login == m_login && server.directory == m_directory) {
        return false;
    }
    m_host = server.host;
    m_login = server.login;
    m_directory = server.directory;
    return true;
}

std::optional<RefusedIdentity> UploadTransport::takeRefusedIdentity() {
    std::lock_guard lock(m_refusedLock);
    // exchange hands each refusal out once: a second call returns nothing until recordRefusal
    // stores another.
    return std::exchange(m_refused, std::nullopt);
}

void UploadTransport::recordRefusal(std::optional<RefusedIdentity> refused) {
    std::lock_guard lock(m_refusedLock);
    m_refused = std::move(refused);
}

} // namespace skyloupe
