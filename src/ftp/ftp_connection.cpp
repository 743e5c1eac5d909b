#include "ftp/ftp_connection.h"

#include "core/datetime_text.h"

#include <QDateTime>
#include <QThread>

#include <chrono>
#include <future>

namespace skyloupe {

QString logLine(const QString& text) {
    return QStringLiteral("[") + dateTimeText(QDateTime::currentDateTime(), ClockSeparator) + QStringLiteral("] ") +
           text;
}

FtpConnection::FtpConnection(QObject* uiContext, UploadFeedback& feedback)
    : m_uiContext(uiContext), m_feedback(feedback) {}

bool FtpConnection::onUiThread() const {
    return m_uiContext && QThread::currentThread() == m_uiContext->thread();
}

void FtpConnection::post(std::function<void(UploadFeedback&)> step) {
    if (onUiThread()) {
        step(m_feedback);
        return;
    }
    if (m_uiContext) {
        UploadFeedback* feedback = &m_feedback;
        QMetaObject::invokeMethod(
            m_uiContext, [step = std::move(step), feedback] { step(*feedback); }, Qt::QueuedConnection);
    }
}

bool FtpConnection::waitForUiThread(std::function<void()> step) {
    if (!m_uiContext) {
        return false;
    }
    // Dropped unrun when the context goes away: the promise then breaks and the wait ends.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    QMetaObject::invokeMethod(
        m_uiContext,
        [done, step = std::move(step)] {
            step();
            done->set_value();
        },
        Qt::QueuedConnection);
    done.reset();
    while (finished.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
        if (m_aborted) {
            return false; // the user-interface thread is going away; `step` may no longer run
        }
    }
    try {
        finished.get();
    } catch (const std::future_error&) {
        return false;
    }
    return true;
}

TFTP FtpConnection::currentSettings() {
    // The settings belong to the user-interface thread: they are copied before the lock is taken, so
    // that the user-interface thread never waits for the lock while the lock waits for it.
    return readOnUiThread<TFTP>([] { return FtpSettings; }, TFTP{});
}

bool FtpConnection::ConnectFtp(bool IsTest) {
    const TFTP settings = currentSettings();
    std::lock_guard lock(m_lock);
    return connectWith(settings, IsTest);
}

// Whether `value` can go into a command. When it cannot, the log says so and names the setting by
// its label in the FTP settings window (the text of `labelKey`).
bool FtpConnection::isSendable(const QString& value, const QString& labelKey) {
    if (isSafeFtpArgument(value)) {
        return true;
    }
    QString label = GetText(labelKey).trimmed();
    if (label.endsWith(QLatin1Char(':'))) {
        label.chop(1);
    }
    appendLog(GetText(QStringLiteral("ERR_LineBreak")) + QStringLiteral(" (") + label + QStringLiteral(")"));
    return false;
}

// ConnectFtp's work, with the lock held.
bool FtpConnection::connectWith(const TFTP& settings, bool IsTest) {
    if (!isSendable(settings.Host, QStringLiteral("Host")) || !isSendable(settings.Login, QStringLiteral("User")) ||
        !isSendable(settings.Password, QStringLiteral("Password")) ||
        !isSendable(settings.Directory, QStringLiteral("Directory"))) {
        return false;
    }
    m_client.UserName = settings.Login;
    m_client.Password = settings.Password;
    m_client.TargetHost = settings.Host;
    m_client.TargetPort = QStringLiteral("21");
    m_client.PassiveMode = settings.Passive;
    if (!m_client.login()) {
        appendLog(GetText(QStringLiteral("ConnectFailed")));
        return false;
    }
    appendLog(GetText(IsTest ? QStringLiteral("ConnectTest") : QStringLiteral("ConnectOK")));
    m_client.changeWorkingDir(settings.Directory);
    FtpConnected = true;
    return true;
}

void FtpConnection::DisconnectFtp() {
    std::lock_guard lock(m_lock);
    m_client.logout();
    FtpConnected = false;
    appendLog(GetText(QStringLiteral("Disconnect")));
}

bool FtpConnection::store(const QString& localFile, const QString& remoteName, QString& lastReply,
                          const std::function<void()>& connected) {
    lastReply.clear();
    if (!isSendable(remoteName, QStringLiteral("FileName"))) {
        return false;
    }
    const TFTP settings = currentSettings();
    std::lock_guard lock(m_lock);
    if (!FtpConnected) {
        connectWith(settings, false);
    }
    connected();
    m_client.DirectFileName = localFile;
    m_client.DirectFile = true;
    const bool stored = m_client.storeFile(remoteName);
    lastReply = m_client.ResultString();
    return stored;
}

void FtpConnection::appendLog(const QString& text) {
    const QString line = logLine(text);
    post([line](UploadFeedback& feedback) { feedback.appendLogLine(line); });
}

void FtpConnection::abort() {
    m_aborted = true;
    m_client.abort();
}

void FtpConnection::setTimeoutMs(int timeoutMs) {
    std::lock_guard lock(m_lock);
    m_client.Timeout = timeoutMs;
}

} // namespace skyloupe
