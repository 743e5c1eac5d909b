#pragma once

#include "core/zmienne.h"
#include "ftp/ftp_client.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace skyloupe {

// The user-interface steps of uploads and connects, always called on the user-interface thread in
// the order the steps happen. The main window and the FTP settings window implement them.
class UploadFeedback {
public:
    virtual ~UploadFeedback() = default;
    // Appends a line to the transfer log.
    virtual void appendLogLine(const QString& line) = 0;
    // Shows the upload's progress in the main window's status label.
    virtual void showStatus(const QString& text) = 0;
    // Switches the upload timer on.
    virtual void uploadTimerOn() = 0;
};

// "[" + date and time + "] " + text: a line of the transfer log, stamped now.
QString logLine(const QString& text);

// The name a picture is stored under before it is renamed over `remoteName`: ".part" before the
// extension, so that servers that filter by extension take it ("kamera.jpg" gives "kamera.part.jpg").
QString temporaryUploadName(const QString& remoteName);

// Called once the server record in force (FtpSettings) has been replaced, with the record it had
// before. Any change of it (host, user, password, folder, passive mode, safe publishing, encryption,
// trusted certificate) makes the next upload log in afresh: a session opened with the old record
// never carries another picture. The settings windows and the service's reload both go through here.
void serverSettingsReplaced(const TFTP& before);

// A server certificate that a log-in refused: its SHA-256 fingerprint and why.
struct RefusedCertificate {
    QString fingerprint;
    QString problem;
};

// The program's one FTP connection: the client, the lock that keeps its uses apart, connecting and
// disconnecting with their log lines, and the road by which worker threads reach the user interface.
// Every connect, store and disconnect holds the lock for its whole length.
class FtpConnection final {
public:
    // `uiContext` lives on the user-interface thread; steps posted to it run there, in order.
    FtpConnection(QObject* uiContext, UploadFeedback& feedback);

    // Logs in with the current FtpSettings, logs the outcome ("ConnectTest" instead of "ConnectOK"
    // for a test), changes to FtpSettings.Directory and sets FtpConnected. Returns whether it logged
    // in; a failure leaves FtpConnected as it was. Settings that isSafeFtpArgument refuses are
    // logged and nothing is sent.
    bool ConnectFtp(bool IsTest);
    // Logs out, clears FtpConnected and logs "Disconnect".
    void DisconnectFtp();
    // Connects first unless FtpConnected is set (as ConnectFtp(false) does), runs `connected`, then
    // stores `localFile` as `remoteName`, all in one hold of the lock: no log-out can come between
    // deciding to use the connection and using it. Returns whether the store succeeded. `outcome`
    // is then the text for the brackets of the upload's log line, printable: the server's reply to
    // the transfer, or what failed (the step and the server's reply or the system's words). A
    // `remoteName` that isSafeFtpArgument refuses is logged and fails before anything else; a
    // connect that fails, or lands where the directory is refused, stores nothing. With
    // FtpSettings.SafePublish the file goes to temporaryUploadName first and is renamed over
    // `remoteName` (see publishSafely).
    bool store(const QString& localFile, const QString& remoteName, QString& outcome,
               const std::function<void()>& connected);

    // The certificate that the latest log-in refused, which the caller then knows; nothing when the
    // latest log-in refused none. The next log-in forgets it.
    std::optional<RefusedCertificate> takeRefusedCertificate();

    // Adds logLine(text) to the transfer log, on the user-interface thread.
    void appendLog(const QString& text);
    // Hands a user-interface step to the user-interface thread (run at once when called there).
    void post(std::function<void(UploadFeedback&)> step);
    // Reads a value that belongs to the user-interface thread. From another thread the read is
    // handed over and waited for; after abort() it gives `fallback` instead.
    template <typename T> T readOnUiThread(std::function<T()> read, T fallback);

    // Wakes and fails every blocked use of the client; for the end of the program.
    void abort();
    bool isAborted() const { return m_aborted; }

    // Reply time-out, for tests that cannot wait five minutes.
    void setTimeoutMs(int timeoutMs);

private:
    TFTP currentSettings();
    bool connectWith(const TFTP& settings, bool IsTest, QString* failure = nullptr);
    // Why the client's last step failed, printable, for the brackets of a log line: what went wrong
    // where the server's reply does not tell it alone (with the system's words), else that reply.
    QString failureText() const;
    bool isSendable(const QString& value, const QString& labelKey);
    void logTlsRefusal();
    bool publishSafely(const QString& remoteName, QString& outcome);
    bool storeDirectly(const QString& remoteName, QString& outcome);
    bool onUiThread() const;
    bool waitForUiThread(std::function<void()> step);

    QPointer<QObject> m_uiContext;
    UploadFeedback& m_feedback;
    std::mutex m_lock;
    TFTPSend m_client; // FtpClient
    // How safe publishing replaces the public picture on the server it last published to; learnt
    // from the server's answers, kept while its host, user and directory stay the same.
    struct PublishTarget {
        QString host;
        QString login;
        QString directory;
        bool operator==(const PublishTarget&) const = default;
    };
    enum class ReplaceRule { RenameOver, DeleteThenRename, StoreUnderPublicName };
    PublishTarget m_publishTarget;
    ReplaceRule m_replaceRule = ReplaceRule::RenameOver;
    std::mutex m_refusedLock; // the refused certificate is read without the client's lock
    std::optional<RefusedCertificate> m_refusedCertificate;
    std::atomic<bool> m_aborted{false};
};

template <typename T> T FtpConnection::readOnUiThread(std::function<T()> read, T fallback) {
    if (onUiThread()) {
        return read();
    }
    // The value lives on its own: a read that comes too late writes nowhere that is gone.
    auto value = std::make_shared<T>(fallback);
    if (!waitForUiThread([value, read = std::move(read)] { *value = read(); })) {
        return fallback;
    }
    return *value;
}

} // namespace skyloupe
