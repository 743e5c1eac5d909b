/*
 * Routes each connect and store to one of three transports, chosen by the protocol in the server
 * record, and keeps track of which one is in use. connectionFor records the wanted protocol under
 * m_lock. If that differs from the previous protocol, and the previous transport may still hold a
 * session, it disconnects the previous one outside the lock before handing out the new one.
 * disconnectFromServer clears the may-have-session mark and closes only the transport in use.
 * abort and forgetSession reach all three transports, while the timing settings reach FTP and
 * SFTP; refused identities and long waits are read from SFTP first, then FTP.
 */
#include "transfer/server_connection.h"

namespace skyloupe {

ServerConnection::ServerConnection(QObject* uiContext, UploadFeedback& feedback)
    : UploadTransport(uiContext, feedback), m_ftp(uiContext, feedback), m_sftp(uiContext, feedback),
      m_folder(uiContext, feedback) {}

UploadTransport& ServerConnection::connectionFor(qint32 protocol) {
    // Any protocol number other than SFTP's or Folder's, an unknown one included, falls back to
    // FTP.
    const TransferProtocol wanted = protocol == qint32(TransferProtocol::Sftp)     ? TransferProtocol::Sftp
                                    : protocol == qint32(TransferProtocol::Folder) ? TransferProtocol::Folder
                                                                                   : TransferProtocol::Ftp;
    TransferProtocol previous;
    bool closePrevious = false;
    {
        std::lock_guard lock(m_lock);
        previous = std::exchange(m_inUse, wanted);
        // Decided under the lock but acted on after it, so a slow goodbye to the old server does
        // not block isSessionOpen or disconnectFromServer, which take the same lock. Example:
        // previous Ftp, wanted Sftp, mark set: FTP disconnects, then SFTP is returned.
        closePrevious = previous != wanted && m_mayHaveSession;
        // Set as soon as a transport is handed out, before it has connected, so the next switch
        // closes it.
        m_mayHaveSession = true;
    }
    if (closePrevious) {
        connection(previous).disconnectFromServer();
    }
    return connection(wanted);
}

UploadTransport& ServerConnection::connection(TransferProtocol protocol) {
    switch (protocol) {
    case TransferProtocol::Sftp:
        return m_sftp;
    case TransferProtocol::Folder:
        return m_folder;
    case TransferProtocol::Ftp:
        break;
    }
    return m_ftp;
}

const UploadTransport& ServerConnection::connection(TransferProtocol protocol) const {
    // The cast only reaches the shared switch; nothing is changed through it.
    return const_cast<ServerConnection*>(this)->connection(protocol);
}

bool ServerConnection::connectToServer(const ServerSettings& server, bool isTest) {
    return connectionFor(server.protocol).connectToServer(server, isTest);
}

void ServerConnection::disconnectFromServer() {
    TransferProtocol inUse;
    {
        std::lock_guard lock(m_lock);
        inUse = m_inUse;
        m_mayHaveSession = false;
    }
    connection(inUse).disconnectFromServer();
}

bool ServerConnection::store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) {
    return connectionFor(job.server.protocol).store(job, outcome, connected);
}

bool ServerConnection::isSessionOpen() const {
    std::lock_guard lock(m_lock);
    return connection(m_inUse).isSessionOpen();
}

void ServerConnection::forgetSession() {
    m_ftp.forgetSession();
    m_sftp.forgetSession();
    m_folder.forgetSession();
}

void ServerConnection::abort() {
    UploadTransport::abort();
    m_ftp.abort();
    m_sftp.abort();
    m_folder.abort();
}

std::optional<RefusedIdentity> ServerConnection::takeRefusedIdentity() {
    std::optional<RefusedIdentity> refused = m_sftp.takeRefusedIdentity();
    std::optional<RefusedIdentity> certificate = m_ftp.takeRefusedIdentity();
    // Both connections are asked every time; when both have one, SFTP's is returned.
    return refused ? refused : certificate;
}

std::optional<ServerWait> ServerConnection::serverWait() const {
    std::optional<ServerWait> wait = m_sftp.serverWait();
    return wait ? wait : m_ftp.serverWait();
}

void ServerConnection::setWaitNoticeAfter(std::chrono::milliseconds noticeAfter) {
    m_ftp.setWaitNoticeAfter(noticeAfter);
    m_sftp.setWaitNoticeAfter(noticeAfter);
}

void ServerConnection::setTimeoutMs(int timeoutMs) {
    m_ftp.setTimeoutMs(timeoutMs);
    m_sftp.setTimeoutMs(timeoutMs);
}

} // namespace skyloupe
