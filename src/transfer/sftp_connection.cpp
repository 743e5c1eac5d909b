#include "transfer/sftp_connection.h"

#include "transfer/ftp_connection.h"
#include "transfer/ftp_reply.h"

#include <QDir>
#include <QFileInfo>

#include <utility>

namespace skyloupe {

namespace {

// The language key of why the key file could not be used. A passphrase the keyring did not give is
// told as such: the one tried was none.
const char* keyFileProblemKey(SftpClient::KeyFileProblem problem, bool passphraseUnknown) {
    using Problem = SftpClient::KeyFileProblem;
    switch (problem) {
    case Problem::Missing:
        return "ERR_KeyFileMissing";
    case Problem::Unreadable:
        return "ERR_KeyFileUnreadable";
    case Problem::NotRegular:
        return "ERR_KeyFileNotRegular";
    case Problem::TooLarge:
        return "ERR_KeyFileTooLarge";
    case Problem::NotAKey:
        return "ERR_KeyFileNotAKey";
    case Problem::PassphraseMissing:
        return passphraseUnknown ? "ERR_PassphraseUnknown" : "ERR_KeyPassphraseMissing";
    case Problem::PassphraseWrong:
    case Problem::None:
        break;
    }
    return passphraseUnknown ? "ERR_PassphraseUnknown" : "ERR_KeyPassphraseWrong";
}

QString knownHostsFile() {
    return QDir::homePath() + QStringLiteral("/.ssh/known_hosts");
}

} // namespace

SftpConnection::SftpConnection(QObject* uiContext, UploadFeedback& feedback) : UploadTransport(uiContext, feedback) {
    m_client.setWaitWatch(&waitWatch());
}

bool SftpConnection::connectToServer(const ServerSettings& server, bool isTest) {
    std::lock_guard lock(m_lock);
    return connectWith(server, isTest);
}

QString SftpConnection::failureText() const {
    using Failure = SftpClient::Failure;
    const QString& detail = m_client.failureDetail();
    const auto withDetail = [&detail](const char* key) {
        return uiText(QString::fromLatin1(key)) +
               (detail.isEmpty() ? QString() : QStringLiteral(": ") + replyTextForLog(detail));
    };
    switch (m_client.failure()) {
    case Failure::None:
        return {};
    case Failure::Unreachable:
        return withDetail("ERR_Unreachable");
    case Failure::TimedOut:
        return uiText(QStringLiteral("ERR_NoReply"));
    case Failure::LocalFile:
        return withDetail("ERR_LocalFile");
    case Failure::KeyFile:
        return withDetail(keyFileProblemKey(m_client.keyFileProblem(), m_passphraseUnknown));
    case Failure::HostKeyUnknown:
        return uiText(QStringLiteral("ERR_HostKeyUnknown")) + QStringLiteral(": ") + m_client.serverFingerprint();
    case Failure::HostKeyChanged:
        return uiText(QStringLiteral("ERR_HostKeyChanged")) + QStringLiteral(" (") +
               uiText(QStringLiteral("HostKeyExpected")) + QStringLiteral(" ") + m_client.expectedFingerprint() +
               QStringLiteral(", ") + uiText(QStringLiteral("HostKeyOffered")) + QStringLiteral(" ") +
               m_client.serverFingerprint() + QStringLiteral(")");
    case Failure::LoginRefused:
        return uiText(QStringLiteral("LoginMethods")) + QStringLiteral(" ") + detail;
    case Failure::FolderInTheWay:
        return withDetail("ERR_FolderInTheWay");
    case Failure::NotWritten:
        return withDetail("ERR_NotWritten");
    case Failure::Session:
    case Failure::Remote:
        return replyTextForLog(detail);
    }
    return replyTextForLog(detail);
}

bool SftpConnection::connectWith(const ServerSettings& settings, bool isTest, QString* failure) {
    const auto why = [failure](const QString& text) {
        if (failure) {
            *failure = text;
        }
        return false;
    };
    // A password the keyring has not given is never sent as an empty one. (A key whose passphrase it
    // has not given is tried as one without: see failureText.)
    if (passwordIsNeeded(settings) && !settings.passwordKnown) {
        const QString reason = uiText(QStringLiteral("ERR_PasswordUnknown"));
        appendLog(uiText(QStringLiteral("ConnectFailed")) + inBrackets(reason));
        return why(reason);
    }
    const SftpLogin login{settings.host,          settings.login,      settings.password, settings.sshKeyFile,
                          settings.keyPassphrase, settings.sshHostKey, knownHostsFile()};
    m_passphraseUnknown = !settings.keyPassphraseKnown;
    waitWatch().setServer(settings.host);
    const bool opened = m_client.open(login);
    recordRefusal(
        m_client.failure() == SftpClient::Failure::HostKeyUnknown
            ? std::optional(RefusedIdentity{m_client.serverFingerprint(), uiText(QStringLiteral("ERR_HostKeyUnknown"))})
            : std::nullopt);
    if (!opened) {
        const QString reason = failureText();
        appendLog(uiText(m_client.failure() == SftpClient::Failure::LoginRefused ? QStringLiteral("ERR_Login")
                                                                                 : QStringLiteral("ConnectFailed")) +
                  inBrackets(reason));
        return why(reason);
    }
    appendLog(uiText(isTest ? QStringLiteral("ConnectTest") : QStringLiteral("ConnectOK")));
    // Pictures stored anywhere else than where the web page looks for them would be lost: a missing
    // directory fails the connection. (No directory at all means the log-in folder.)
    if (!m_client.changeDirectory(settings.directory)) {
        const QString reason = failureText();
        appendLog(uiText(QStringLiteral("ERR_Directory")) + QStringLiteral(" ") + settings.directory +
                  inBrackets(reason));
        m_client.close();
        return why(reason);
    }
    setSessionOpen(true);
    return true;
}

void SftpConnection::disconnectFromServer() {
    std::lock_guard lock(m_lock);
    m_client.close();
    setSessionOpen(false);
    appendLog(uiText(QStringLiteral("Disconnect")));
}

bool SftpConnection::store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) {
    outcome.clear();
    const ServerSettings& settings = job.server;
    std::lock_guard lock(m_lock);
    if (m_publishTarget.becomes(settings)) {
        m_deleteBeforeRename = false;
    }
    // A session that the server or the network ended is opened again at once.
    const bool isConnected = (isSessionOpen() && m_client.isAlive()) || connectWith(settings, false, &outcome);
    connected();
    if (!isConnected) {
        return false;
    }
    const QString remoteName = job.RemoteFileName();
    return settings.safePublish ? publishSafely(job.localFile, remoteName, outcome)
                                : storeDirectly(job.localFile, remoteName, outcome);
}

namespace {

QString storedText(const QString& localFile) {
    return QStringLiteral("SFTP, %1 ").arg(QFileInfo(localFile).size()) + uiText(QStringLiteral("Bytes"));
}

} // namespace

bool SftpConnection::storeDirectly(const QString& localFile, const QString& remoteName, QString& outcome) {
    const bool stored = m_client.storeFile(localFile, remoteName);
    outcome = stored ? storedText(localFile) : failureText();
    return stored;
}

// Stores the picture under its temporary name and puts it in the public name's place: atomically
// where the server offers it, so that the public name always shows a whole picture. A failed
// transfer leaves the public file alone and removes the temporary one. Where the server has no
// atomic replace and refuses to rename over an existing file, the public picture is deleted just
// before each rename from then on, while the server stays the same.
bool SftpConnection::publishSafely(const QString& localFile, const QString& remoteName, QString& outcome) {
    const QString temporary = temporaryUploadName(remoteName);
    if (!m_client.storeFile(localFile, temporary)) {
        outcome = failureText();
        if (m_client.isOpen()) {
            m_client.deleteFile(temporary);
        }
        return false;
    }
    bool isPublicDeleted = false;
    if (m_deleteBeforeRename) {
        isPublicDeleted = m_client.deleteFile(remoteName);
    }
    bool renamed = m_client.replaceFile(temporary, remoteName);
    if (!renamed && !m_deleteBeforeRename && m_client.failure() == SftpClient::Failure::Remote &&
        !m_client.offersAtomicReplace() && m_client.fileExists(remoteName)) {
        m_deleteBeforeRename = true;
        isPublicDeleted = m_client.deleteFile(remoteName);
        renamed = isPublicDeleted && m_client.replaceFile(temporary, remoteName);
    }
    if (renamed) {
        outcome = storedText(localFile);
        return true;
    }
    outcome = uiText(QStringLiteral("ERR_Rename")) + QStringLiteral(": ") + failureText();
    // Where the public picture was deleted for the rename, the new one stays under the temporary name.
    if (m_client.isOpen() && !isPublicDeleted) {
        m_client.deleteFile(temporary);
    }
    return false;
}

void SftpConnection::abort() {
    UploadTransport::abort();
    m_client.abort();
}

void SftpConnection::setTimeoutMs(int timeoutMs) {
    std::lock_guard lock(m_lock);
    m_client.timeoutMs = timeoutMs;
}

} // namespace skyloupe
