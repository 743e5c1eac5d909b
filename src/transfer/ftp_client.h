#pragma once

#include "core/unique_fd.h"

#include "transfer/ftp_reply.h"
#include "transfer/ftp_tls.h"
#include "transfer/net_socket.h"
#include "transfer/server_wait.h"

#include <QString>

#include <atomic>
#include <memory>

#include <sys/types.h>

class QDeadlineTimer;
struct sockaddr_storage;

namespace skyloupe {

// True when `text` holds no CR, LF or NUL, so that it cannot end the command it goes into and start
// another. Whatever the user gives for the host, user, password, directory or file name must pass.
bool isSafeFtpArgument(const QString& text);

// The program's FTP client: one control connection, one file stored at a time, in the exact command
// sequence the uploads rely on (over IPv6, EPSV and EPRT stand in for PASV and PORT), in clear or
// through TLS (FTPS, explicit or implicit). Blocking calls with time-outs; not thread-safe itself
// (callers serialise its use) except abort(), which may be called from any thread.
class FtpClient final {
public:
    FtpClient();
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Connection settings, used by the next log-in and the transfers after it.
    QString userName;
    QString password;
    QString targetHost; // may carry a port: see splitHostAndPort
    QString targetPort = QStringLiteral("21");
    bool passiveMode = false;
    // TLS on the control and every data connection. With TLS chosen, nothing goes to the server in
    // clear: a server that does not offer it, or whose certificate fails the check, is left.
    FtpTls tlsMode = FtpTls::None;
    // A certificate trusted by its SHA-256 fingerprint instead of the authorities and the host name.
    QString trustedFingerprint;
    // Milliseconds a whole reply or a data connection may take, or a send may go without progress.
    int timeoutMs = 300000;
    bool binaryMode = true;
    // The local file that storeFile sends.
    bool directFile = false;
    QString directFileName;
    // Told of every wait for the server and the step it belongs to; none: nothing is told.
    ServerWaitWatch* waitWatch = nullptr;

    // Opens the control connection and logs in (dropping an earlier connection without "QUIT").
    // True when the server accepted the log-in. A failed log-in closes the connection.
    bool login();
    // "CWD directory"; true on a 2xx reply.
    bool changeWorkingDir(const QString& directory);
    // Sends directFileName as `remoteName`. True only when the whole file went out and the server's
    // final reply is 2xx. A local file that cannot be opened fails before anything is sent. A
    // transfer that fails on the way ends in a reset of the data connection; when the server then
    // says nothing within a few seconds, the control connection is closed as well.
    bool storeFile(const QString& remoteName);
    // "QUIT" (unless the control connection is closed already), then the control connection is closed.
    void logout();
    // "RNFR from" and, when the server is ready for the new name (350), "RNTO to".
    enum class Renamed { Yes, FromRefused, ToRefused };
    Renamed renameFile(const QString& from, const QString& to);
    // "DELE name"; true on a 2xx reply.
    bool deleteFile(const QString& name);
    // Whether the control connection is open.
    bool isConnected() const { return m_control.isOpen(); }
    // Whether the control connection is open and the server has not left it meanwhile: closed it,
    // or (in plain FTP, where a server speaks unasked only to say goodbye) sent something. A
    // connection found dead is closed.
    bool isAlive();

    // Why the last log-in failed for TLS: nothing, the server did not offer TLS (AUTH TLS, PBSZ or
    // PROT refused), the handshake failed, or the certificate was refused.
    enum class TlsRefusal { None, NotOffered, Handshake, Certificate };
    TlsRefusal tlsRefusal() const { return m_tlsRefusal; }
    // The server's reply, OpenSSL's words or the certificate check's finding behind tlsRefusal().
    const QString& tlsProblem() const { return m_tlsProblem; }
    // The fingerprint of the certificate refused at the last log-in; empty when none was.
    const QString& refusedFingerprint() const { return m_refusedFingerprint; }

    // What went wrong at the last failed step where the server's reply does not tell it alone.
    enum class Failure {
        None,            // the server's reply tells (or nothing failed)
        NotConnected,    // there was no connection to send on
        Unreachable,     // the server could not be reached (failureDetail: the system's words)
        NoReply,         // no whole reply came in time, or the connection ended: it is closed now
        LoginRefused,    // USER, PASS or ACCT was refused (the reply tells how)
        LocalFile,       // the picture file could not be read
        DataConnection,  // the data connection could not be opened (failureDetail: the system's words)
        DataTls,         // TLS on the data connection could not be set up (failureDetail: OpenSSL's words)
        DataCertificate, // the data connection's certificate is not the control connection's
        TransferCut,     // the file did not go out whole (failureDetail: the system's words)
    };
    Failure failure() const { return m_failure; }
    const QString& failureDetail() const { return m_failureDetail; }

    bool canResume() const { return m_canResume; }
    // The last line of the last reply; empty when the last read failed.
    const QString& replyText() const { return m_replyText; }
    // The last reply's code; 0 when the last read failed.
    int replyCode() const { return m_replyCode; }
    // Wakes any blocked call, which then fails, as does every later one; safe from another thread.
    // Used when the program ends.
    void abort();

private:
    using Reply = FtpReply;
    // Sends one command (discarding unread input first) and reads its reply. A text that would not
    // make one line (see isSafeFtpArgument) is not sent, and fails as a reply that never came.
    Reply command(const QString& text);
    // The next reply, which must be complete by `deadline`.
    Reply readReply(const QDeadlineTimer& deadline);
    bool waitFor(int fd, short events, const QDeadlineTimer& deadline) const;
    void setStep(ServerStep step) const;
    // Waits for what a TLS step wants of `fd`; false when it failed instead or the wait did.
    bool waitForTls(int fd, TlsStream::Want want, const QDeadlineTimer& deadline) const;
    // Sends through `tls` when it is given, else in clear.
    bool sendAll(int fd, TlsStream* tls, const char* data, std::size_t size);
    // Some bytes from `fd`: their number, 0 at the end, -1 on failure or at the deadline.
    ssize_t receive(int fd, TlsStream* tls, char* buffer, std::size_t size, const QDeadlineTimer& deadline);
    void discardUnread();
    bool handshake(int fd, TlsStream& tls, const QDeadlineTimer& deadline);
    bool startControlTls(const QDeadlineTimer& deadline);
    void refuseTls(TlsRefusal refusal, const QString& problem);
    void closeControl();
    int openDataConnection(int& listener);
    int acceptFromServer(int listener);
    int connectTo(const sockaddr_storage& address, const QDeadlineTimer& deadline);
    bool streamFile(int fileFd, int dataFd, TlsStream* tls);
    bool closeDataCleanly(int dataFd, TlsStream* tls);
    void finish(const Reply& reply);
    // Records why the current step failed, unless an earlier part of it said already; returns false.
    bool fail(Failure failure, const QString& detail = {});
    // Forgets the failure of an earlier step: each public step starts with it.
    void beginStep();

    UniqueFd m_control;
    std::unique_ptr<TlsContext> m_tlsContext;
    std::unique_ptr<TlsStream> m_controlTls; // while the control connection is in TLS
    QString m_serverFingerprint;             // of the control connection's certificate
    TlsRefusal m_tlsRefusal = TlsRefusal::None;
    QString m_tlsProblem;
    QString m_refusedFingerprint;
    FtpReplyReader m_replies;
    bool m_canResume = false;
    QString m_replyText;
    int m_replyCode = 0;
    Failure m_failure = Failure::None;
    QString m_failureDetail;
    std::atomic<bool> m_aborted{false};
    // Polled beside every wait; abort() makes it readable. It lives as long as the client, so abort()
    // never acts on a connection, whose descriptor may have been closed and its number reused.
    const UniqueFd m_wake;
};

} // namespace skyloupe
