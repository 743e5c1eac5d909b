#include "transfer/ftp_connection.h"

#include "core/datetime_text.h"
#include "transfer/ftp_reply.h"

#include <utility>

namespace skyloupe {

QString temporaryUploadName(const QString& remoteName) {
    const qsizetype dot = remoteName.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return remoteName + QStringLiteral(".part");
    }
    return remoteName.left(dot) + QStringLiteral(".part") + remoteName.mid(dot);
}

FtpConnection::FtpConnection(QObject* uiContext, UploadFeedback& feedback) : UploadTransport(uiContext, feedback) {
    m_client.waitWatch = &waitWatch();
}

bool FtpConnection::connectToServer(const ServerSettings& server, bool isTest) {
    std::lock_guard lock(m_lock);
    return connectWith(server, isTest);
}

// Whether `value` can go into a command. When it cannot, the log says so and names the setting by
// its label in the server settings window (the text of `labelKey`).
bool FtpConnection::isSendable(const QString& value, const QString& labelKey) {
    if (isSafeFtpArgument(value)) {
        return true;
    }
    QString label = uiText(labelKey).trimmed();
    if (label.endsWith(QLatin1Char(':'))) {
        label.chop(1);
    }
    appendLog(uiText(QStringLiteral("ERR_LineBreak")) + QStringLiteral(" (") + label + QStringLiteral(")"));
    return false;
}

// connectToServer's work, with the lock held. On failure `failure` (when given) says why, for the
// brackets of a log line.
bool FtpConnection::connectWith(const ServerSettings& settings, bool isTest, QString* failure) {
    const auto why = [failure](const QString& text) {
        if (failure) {
            *failure = text;
        }
        return false;
    };
    if (!isSendable(settings.host, QStringLiteral("Host")) || !isSendable(settings.login, QStringLiteral("User")) ||
        !isSendable(settings.password, QStringLiteral("Password")) ||
        !isSendable(settings.directory, QStringLiteral("Directory"))) {
        return why(uiText(QStringLiteral("ERR_LineBreak")));
    }
    if (!settings.passwordKnown) {
        const QString reason = uiText(QStringLiteral("ERR_PasswordUnknown"));
        appendLog(uiText(QStringLiteral("ConnectFailed")) + QStringLiteral(" (") + reason + QStringLiteral(")"));
        return why(reason);
    }
    const auto tls = static_cast<FtpTls>(settings.tlsMode);
    waitWatch().setServer(settings.host);
    m_client.userName = settings.login;
    m_client.password = settings.password;
    m_client.targetHost = settings.host;
    m_client.targetPort = tls == FtpTls::Implicit ? QStringLiteral("990") : QStringLiteral("21");
    m_client.passiveMode = settings.passive;
    m_client.tlsMode = tls;
    m_client.trustedFingerprint = settings.tlsFingerprint;
    const bool loggedIn = m_client.login();
    const bool certificateRefused =
        m_client.tlsRefusal() == FtpClient::TlsRefusal::Certificate && !m_client.refusedFingerprint().isEmpty();
    recordRefusal(certificateRefused
                      ? std::optional(RefusedIdentity{m_client.refusedFingerprint(), m_client.tlsProblem()})
                      : std::nullopt);
    if (!loggedIn) {
        if (m_client.tlsRefusal() != FtpClient::TlsRefusal::None) {
            appendLog(uiText(QStringLiteral("ConnectFailed")));
            logTlsRefusal();
            return why(replyTextForLog(m_client.tlsProblem()));
        }
        const QString reason = failureText();
        appendLog(uiText(m_client.failure() == FtpClient::Failure::LoginRefused ? QStringLiteral("ERR_Login")
                                                                                : QStringLiteral("ConnectFailed")) +
                  QStringLiteral(" (") + reason + QStringLiteral(")"));
        return why(reason);
    }
    appendLog(uiText(isTest ? QStringLiteral("ConnectTest") : QStringLiteral("ConnectOK")));
    // Pictures stored anywhere else than where the web page looks for them would be lost: a refused
    // directory fails the connection. (No directory at all means the log-in folder.)
    if (!m_client.changeWorkingDir(settings.directory) && !settings.directory.isEmpty()) {
        const QString reason = failureText();
        appendLog(uiText(QStringLiteral("ERR_Directory")) + QStringLiteral(" ") + settings.directory +
                  QStringLiteral(" (") + reason + QStringLiteral(")"));
        m_client.logout();
        return why(reason);
    }
    setSessionOpen(true);
    return true;
}

namespace {

// The language key of what failed, where the server's reply does not tell it alone; null where it does.
const char* failureKey(FtpClient::Failure failure) {
    using Failure = FtpClient::Failure;
    switch (failure) {
    case Failure::None:
    case Failure::LoginRefused:
        return nullptr;
    case Failure::NotConnected:
        return "ERR_NotConnected";
    case Failure::Unreachable:
        return "ERR_Unreachable";
    case Failure::NoReply:
        return "ERR_NoReply";
    case Failure::LocalFile:
        return "ERR_LocalFile";
    case Failure::DataConnection:
        return "ERR_DataConnection";
    case Failure::DataTls:
        return "ERR_TlsHandshake";
    case Failure::DataCertificate:
        return "ERR_DataCertificate";
    case Failure::TransferCut:
        return "ERR_TransferCut";
    }
    return nullptr;
}

} // namespace

QString FtpConnection::failureText() const {
    const char* key = failureKey(m_client.failure());
    if (!key) {
        return m_client.replyText().isEmpty() ? uiText(QStringLiteral("ERR_NoReply"))
                                              : replyTextForLog(m_client.replyText());
    }
    const QString& detail = m_client.failureDetail();
    return uiText(QString::fromLatin1(key)) +
           (detail.isEmpty() ? QString() : QStringLiteral(": ") + replyTextForLog(detail));
}

// Why a log-in with TLS was given up, in a line of its own. Nothing was sent in clear but "AUTH TLS".
void FtpConnection::logTlsRefusal() {
    const QString problem = replyTextForLog(m_client.tlsProblem());
    switch (m_client.tlsRefusal()) {
    case FtpClient::TlsRefusal::None:
        return;
    case FtpClient::TlsRefusal::NotOffered:
        appendLog(uiText(QStringLiteral("ERR_TlsNotOffered")) + QStringLiteral(" (") + problem + QStringLiteral(")"));
        return;
    case FtpClient::TlsRefusal::Handshake:
        appendLog(uiText(QStringLiteral("ERR_TlsHandshake")) + QStringLiteral(" (") + problem + QStringLiteral(")"));
        return;
    case FtpClient::TlsRefusal::Certificate:
        appendLog(uiText(QStringLiteral("ERR_Certificate")) + QStringLiteral(": ") + problem +
                  QStringLiteral(" (SHA-256 ") + m_client.refusedFingerprint() + QStringLiteral(")"));
        return;
    }
}

void FtpConnection::disconnectFromServer() {
    std::lock_guard lock(m_lock);
    m_client.logout();
    setSessionOpen(false);
    appendLog(uiText(QStringLiteral("Disconnect")));
}

bool FtpConnection::store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) {
    outcome.clear();
    const QString remoteName = job.RemoteFileName();
    if (!isSendable(remoteName, QStringLiteral("FileName"))) {
        outcome = uiText(QStringLiteral("ERR_LineBreak"));
        return false;
    }
    const ServerSettings& settings = job.server;
    std::lock_guard lock(m_lock);
    if (m_publishTarget.becomes(settings)) {
        m_replaceRule = ReplaceRule::RenameOver;
    }
    // A connection the server has left meanwhile (a restart, an idle time-out) is opened afresh
    // at once, instead of failing this upload on it.
    const bool isConnected = (isSessionOpen() && m_client.isAlive()) || connectWith(settings, false, &outcome);
    connected();
    if (!isConnected) {
        return false;
    }
    m_client.directFileName = job.localFile;
    m_client.directFile = true;
    if (settings.safePublish && m_replaceRule != ReplaceRule::StoreUnderPublicName) {
        return publishSafely(remoteName, outcome);
    }
    return storeDirectly(remoteName, outcome);
}

bool FtpConnection::storeDirectly(const QString& remoteName, QString& outcome) {
    const bool stored = m_client.storeFile(remoteName);
    outcome = stored ? replyTextForLog(m_client.replyText()) : failureText();
    return stored;
}

// Stores the picture under its temporary name and renames it over the public one, so that the public
// name never shows a picture half written: a failed transfer leaves the public file alone and
// removes the temporary one where the server lets it. What a server answers to the rename is
// remembered while its host, user and directory stay the same:
// - a permanent refusal of RNFR (5xx): it cannot rename, and gets pictures under their public name;
// - a permanent refusal of the first RNTO (5xx): it will not rename over an existing file, which is
//   then deleted just before each rename (the only moment the public name shows no picture).
// A passing refusal (4xx, 421) or no answer fails the upload and leaves the public picture as it was;
// a refusal after the public picture was deleted stores it under the public name instead.
// A successful publish reports the transfer's reply.
bool FtpConnection::publishSafely(const QString& remoteName, QString& outcome) {
    const QString temporary = temporaryUploadName(remoteName);
    if (!m_client.storeFile(temporary)) {
        outcome = failureText();
        if (m_client.isConnected()) {
            m_client.deleteFile(temporary);
        }
        return false;
    }
    const QString stored = replyTextForLog(m_client.replyText());
    bool isPublicDeleted = false;
    if (m_replaceRule == ReplaceRule::DeleteThenRename) {
        isPublicDeleted = m_client.deleteFile(remoteName); // refused where there is no public picture yet
    }
    FtpClient::Renamed renamed = m_client.renameFile(temporary, remoteName);
    const bool isPermanent = m_client.replyCode() / 100 == 5;
    if (renamed == FtpClient::Renamed::FromRefused && isPermanent) {
        m_replaceRule = ReplaceRule::StoreUnderPublicName;
        appendLog(uiText(QStringLiteral("RenameUnsupported")) + QStringLiteral(" (") + failureText() +
                  QStringLiteral(")"));
        m_client.deleteFile(temporary);
        return storeDirectly(remoteName, outcome);
    }
    if (renamed == FtpClient::Renamed::ToRefused && isPermanent && m_replaceRule == ReplaceRule::RenameOver) {
        m_replaceRule = ReplaceRule::DeleteThenRename;
        isPublicDeleted = m_client.deleteFile(remoteName);
        if (isPublicDeleted) {
            renamed = m_client.renameFile(temporary, remoteName);
        }
    }
    if (renamed == FtpClient::Renamed::Yes) {
        outcome = stored;
        return true;
    }
    if (isPublicDeleted && m_client.isConnected()) {
        return storeAfterRefusedRename(temporary, remoteName, outcome);
    }
    outcome = uiText(QStringLiteral("ERR_Rename")) + QStringLiteral(": ") + failureText();
    if (m_client.isConnected()) {
        m_client.deleteFile(temporary);
    }
    return false;
}

// The public picture is deleted and the rename was refused all the same: the new picture goes straight
// under the public name, which would otherwise show nothing until the next upload. A permanent refusal
// is this server's rule from now on (as a refused RNFR is); a passing one is asked again next time.
// Where the store fails, the new picture stays under the temporary name.
bool FtpConnection::storeAfterRefusedRename(const QString& temporary, const QString& remoteName, QString& outcome) {
    if (m_client.replyCode() / 100 == 5) {
        m_replaceRule = ReplaceRule::StoreUnderPublicName;
        appendLog(uiText(QStringLiteral("RenameUnsupported")) + QStringLiteral(" (") + failureText() +
                  QStringLiteral(")"));
    }
    if (!storeDirectly(remoteName, outcome)) {
        return false;
    }
    const QString stored = outcome;
    m_client.deleteFile(temporary);
    outcome = stored;
    return true;
}

void FtpConnection::abort() {
    UploadTransport::abort();
    m_client.abort();
}

void FtpConnection::setTimeoutMs(int timeoutMs) {
    std::lock_guard lock(m_lock);
    m_client.timeoutMs = timeoutMs;
}

} // namespace skyloupe
