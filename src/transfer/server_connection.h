#pragma once

#include "transfer/folder_connection.h"
#include "transfer/ftp_connection.h"
#include "transfer/sftp_connection.h"
#include "transfer/upload_transport.h"

#include <mutex>
#include <optional>

namespace skyloupe {

// The program's one connection to its server: each connect and store goes to the FTP connection
// (FTP and FTPS), the SFTP connection or the folder of this machine, as the server record's
// protocol says. When the protocol
// changes, the other one's session, if it may have one, is closed first.
class ServerConnection final : public UploadTransport {
public:
    ServerConnection(QObject* uiContext, UploadFeedback& feedback);

    bool connectToServer(const ServerSettings& server, bool isTest) override;
    void disconnectFromServer() override;
    bool store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) override;
    void abort() override;
    std::optional<RefusedIdentity> takeRefusedIdentity() override;
    void setTimeoutMs(int timeoutMs) override;
    void setWaitNoticeAfter(std::chrono::milliseconds noticeAfter) override;
    // The long wait of either connection (they never wait at once: see connectionFor).
    std::optional<ServerWait> serverWait() const override;
    // The session of the connection in use.
    bool isSessionOpen() const override;
    void forgetSession() override;

private:
    // The connection for `protocol`, after closing the other one's session where it has one.
    UploadTransport& connectionFor(qint32 protocol);
    UploadTransport& connection(TransferProtocol protocol);
    const UploadTransport& connection(TransferProtocol protocol) const;

    FtpConnection m_ftp;
    SftpConnection m_sftp;
    FolderConnection m_folder;
    mutable std::mutex m_lock; // guards the two below
    TransferProtocol m_inUse = TransferProtocol::Ftp;
    // Whether the connection in use was asked to connect since it last disconnected.
    bool m_mayHaveSession = false;
};

} // namespace skyloupe
