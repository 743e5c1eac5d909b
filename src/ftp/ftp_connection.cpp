#include "ftp/ftp_connection.h"

#include "core/datetime_text.h"
#include "ftp/ftp_reply.h"

#include <QDateTime>
#include <QThread>

#include <chrono>
#include <future>
#include <utility>

namespace skyloupe {

QString logLine(const QString& text) {
    return QStringLiteral("[") + dateTimeText(QDateTime::currentDateTime(), ClockSeparator) + QStringLiteral("] ") +
           text;
}

QString temporaryUploadName(const QString& remoteName) {
    const qsizetype dot = remoteName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return remoteName + QStringLiteral(".part");
    }
    return remoteName.left(dot) + QStringLiteral(".part") + remoteName.mid(dot);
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
    const auto tls = static_cast<FtpTls>(settings.Tls);
    m_client.UserName = settings.Login;
    m_client.Password = settings.Password;
    m_client.TargetHost = settings.Host;
    m_client.TargetPort = tls == FtpTls::Implicit ? QStringLiteral("990") : QStringLiteral("21");
    m_client.PassiveMode = settings.Passive;
    m_client.Tls = tls;
    m_client.TrustedFingerprint = settings.TlsFingerprint;
    const bool loggedIn = m_client.login();
    {
        std::lock_guard refused(m_refusedLock);
        m_refusedCertificate.reset();
        if (m_client.tlsRefusal() == TFTPSend::TlsRefusal::Certificate && !m_client.refusedFingerprint().isEmpty()) {
            m_refusedCertificate = RefusedCertificate{m_client.refusedFingerprint(), m_client.tlsProblem()};
        }
    }
    if (!loggedIn) {
        appendLog(GetText(QStringLiteral("ConnectFailed")));
        logTlsRefusal();
        return false;
    }
    m_renameUnsupported = false;
    appendLog(GetText(IsTest ? QStringLiteral("ConnectTest") : QStringLiteral("ConnectOK")));
    m_client.changeWorkingDir(settings.Directory);
    FtpConnected = true;
    return true;
}

// Why a log-in with TLS was given up, in a line of its own. Nothing was sent in clear but "AUTH TLS".
void FtpConnection::logTlsRefusal() {
    const QString problem = replyTextForLog(m_client.tlsProblem());
    switch (m_client.tlsRefusal()) {
    case TFTPSend::TlsRefusal::None:
        return;
    case TFTPSend::TlsRefusal::NotOffered:
        appendLog(GetText(QStringLiteral("ERR_TlsNotOffered")) + QStringLiteral(" (") + problem + QStringLiteral(")"));
        return;
    case TFTPSend::TlsRefusal::Handshake:
        appendLog(GetText(QStringLiteral("ERR_TlsHandshake")) + QStringLiteral(" (") + problem + QStringLiteral(")"));
        return;
    case TFTPSend::TlsRefusal::Certificate:
        appendLog(GetText(QStringLiteral("ERR_Certificate")) + QStringLiteral(": ") + problem +
                  QStringLiteral(" (SHA-256 ") + m_client.refusedFingerprint() + QStringLiteral(")"));
        return;
    }
}

std::optional<RefusedCertificate> FtpConnection::takeRefusedCertificate() {
    std::lock_guard refused(m_refusedLock);
    return std::exchange(m_refusedCertificate, std::nullopt);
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
    if (settings.SafePublish && !m_renameUnsupported) {
        return publishSafely(remoteName, lastReply);
    }
    return storeDirectly(remoteName, lastReply);
}

bool FtpConnection::storeDirectly(const QString& remoteName, QString& lastReply) {
    const bool stored = m_client.storeFile(remoteName);
    lastReply = m_client.ResultString();
    return stored;
}

// Stores the picture under its temporary name and renames it over the public one, so that the public
// name never shows a picture half written: a failed transfer leaves the public file alone and
// removes the temporary one where the server lets it. A server that will not rename over an existing
// file has that file deleted first; one that cannot rename at all gets the picture under its public
// name, on this connection from now on. A successful publish reports the transfer's reply.
bool FtpConnection::publishSafely(const QString& remoteName, QString& lastReply) {
    const QString temporary = temporaryUploadName(remoteName);
    if (!m_client.storeFile(temporary)) {
        lastReply = m_client.ResultString();
        if (m_client.isConnected()) {
            m_client.deleteFile(temporary);
        }
        return false;
    }
    const QString stored = m_client.ResultString();
    switch (m_client.renameFile(temporary, remoteName)) {
    case TFTPSend::Renamed::Yes:
        lastReply = stored;
        return true;
    case TFTPSend::Renamed::FromRefused:
        lastReply = m_client.ResultString();
        if (m_client.ResultCode() / 100 != 5) {
            break; // a passing trouble, or the connection is gone
        }
        m_renameUnsupported = true;
        appendLog(GetText(QStringLiteral("RenameUnsupported")) + QStringLiteral(" (") + replyTextForLog(lastReply) +
                  QStringLiteral(")"));
        m_client.deleteFile(temporary);
        return storeDirectly(remoteName, lastReply);
    case TFTPSend::Renamed::ToRefused:
        lastReply = m_client.ResultString();
        if (m_client.deleteFile(remoteName)) {
            if (m_client.renameFile(temporary, remoteName) == TFTPSend::Renamed::Yes) {
                lastReply = stored;
                return true;
            }
            // The public picture is gone: the new one stays under the temporary name.
            lastReply = m_client.ResultString();
            return false;
        }
        break;
    }
    m_client.deleteFile(temporary);
    return false;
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
