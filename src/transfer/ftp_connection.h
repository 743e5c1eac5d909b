#pragma once

#include "core/program_state.h"
#include "transfer/ftp_client.h"
#include "transfer/upload_transport.h"

#include <QString>

#include <functional>
#include <mutex>
#include <optional>

namespace skyloupe {

// The name a picture is stored under before it is renamed over `remoteName`: ".part" before the
// extension, so that servers that filter by extension take it ("kamera.jpg" gives "kamera.part.jpg").
QString temporaryUploadName(const QString& remoteName);

// The program's FTP and FTPS connection: the client, the lock that keeps its uses apart, and
// connecting and disconnecting with their log lines. Every connect, store and disconnect holds the
// lock for its whole length.
class FtpConnection final : public UploadTransport {
public:
    FtpConnection(QObject* uiContext, UploadFeedback& feedback);

    // Also changes to `server.directory`. Settings that isSafeFtpArgument refuses are logged and
    // nothing is sent.
    bool connectToServer(const ServerSettings& server, bool isTest) override;
    void disconnectFromServer() override;
    // A `job.baseName` that isSafeFtpArgument refuses is logged and fails before anything else; a
    // connect that fails, or lands where the directory is refused, stores nothing. With
    // `job.server.safePublish` the file goes to temporaryUploadName first and is renamed over the
    // public name (see publishSafely).
    bool store(const UploadJob& job, QString& outcome, const std::function<void()>& connected) override;
    void abort() override;

    // (takeRefusedIdentity: a certificate refused by its check, with its SHA-256 fingerprint.)
    // The time-out of each reply.
    void setTimeoutMs(int timeoutMs) override;

private:
    bool connectWith(const ServerSettings& settings, bool isTest, QString* failure = nullptr);
    // Why the client's last step failed, printable, for the brackets of a log line: what went wrong
    // where the server's reply does not tell it alone (with the system's words), else that reply.
    QString failureText() const;
    bool isSendable(const QString& value, const QString& labelKey);
    void logTlsRefusal();
    bool publishSafely(const QString& remoteName, QString& outcome);
    bool storeDirectly(const QString& remoteName, QString& outcome);
    bool storeAfterRefusedRename(const QString& temporary, const QString& remoteName, QString& outcome);

    std::mutex m_lock;
    FtpClient m_client;
    // How safe publishing replaces the public picture on the server it last published to; learnt
    // from the server's answers.
    enum class ReplaceRule { RenameOver, DeleteThenRename, StoreUnderPublicName };
    PublishTarget m_publishTarget;
    ReplaceRule m_replaceRule = ReplaceRule::RenameOver;
};

} // namespace skyloupe
