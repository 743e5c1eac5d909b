#pragma once

#include "core/program_state.h"
#include "transfer/sftp_client.h"
#include "transfer/upload_transport.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace skyloupe {

// The program's SFTP connection: the client, the lock that keeps its uses apart, and connecting and
// disconnecting with their log lines. The SSH session stays open between pictures until logged out.
class SftpConnection final : public UploadTransport {
public:
    SftpConnection(QObject* uiContext, UploadFeedback& feedback);

    // Checks the host key, logs in, and checks `server.directory` to be a folder.
    bool connectToServer(const ServerSettings& server, bool isTest) override;
    void disconnectFromServer() override;
    // Opens the session first unless a session is open and still alive. With
    // `job.server.safePublish` the file goes to temporaryUploadName first and replaces the public
    // name (see publishSafely).
    bool store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) override;
    void abort() override;
    // (takeRefusedIdentity: an unknown host key, with its fingerprint, "SHA256:...".)
    void setTimeoutMs(int timeoutMs) override;

private:
    bool connectWith(const ServerSettings& settings, bool isTest, QString* failure = nullptr);
    // Why the client's last step failed, printable, for the brackets of a log line.
    QString failureText() const;
    bool publishSafely(const QString& localFile, const QString& remoteName, QString& outcome);
    bool storeDirectly(const QString& localFile, const QString& remoteName, QString& outcome);

    std::mutex m_lock;
    SftpClient m_client;
    bool m_passphraseUnknown = false; // the key's passphrase of the latest log-in was not given by the keyring
    // Whether replacing the public picture needs it deleted first, learnt from the server it last
    // published to.
    PublishTarget m_publishTarget;
    bool m_deleteBeforeRename = false;
};

} // namespace skyloupe
