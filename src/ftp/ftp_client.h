#pragma once

#include "ftp/ftp_reply.h"

#include <QString>

#include <atomic>

class QDeadlineTimer;
struct sockaddr_storage;

namespace skyloupe {

// Where the host text of the FTP settings points: "host", "host:port", "[IPv6 address]:port" or a
// bare IPv6 address. Without a port the port is `defaultPort`.
struct HostAndPort {
    QString host;
    QString port;
};
HostAndPort splitHostAndPort(const QString& text, const QString& defaultPort);

// True when `text` holds no CR, LF or NUL, so that it cannot end the command it goes into and start
// another. Whatever the user gives for the host, user, password, directory or file name must pass.
bool isSafeFtpArgument(const QString& text);

// The program's FTP client: one control connection, one file stored at a time, in the exact command
// sequence the uploads rely on (over IPv6, EPSV and EPRT stand in for PASV and PORT). Blocking calls
// with time-outs; not thread-safe itself (callers serialise its use) except abort(), which may be
// called from any thread.
class TFTPSend final {
public:
    TFTPSend();
    ~TFTPSend();
    TFTPSend(const TFTPSend&) = delete;
    TFTPSend& operator=(const TFTPSend&) = delete;

    // Connection settings, used by the next log-in and the transfers after it.
    QString UserName;
    QString Password;
    QString TargetHost; // may carry a port: see splitHostAndPort
    QString TargetPort = QStringLiteral("21");
    bool PassiveMode = false;
    // Milliseconds a whole reply or a data connection may take, or a send may go without progress.
    int Timeout = 300000;
    bool BinaryMode = true;
    // The local file that storeFile sends.
    bool DirectFile = false;
    QString DirectFileName;

    // Opens the control connection and logs in (dropping an earlier connection without "QUIT").
    // True when the server accepted the log-in. A failed log-in closes the connection.
    bool login();
    // "CWD directory"; true on a 2xx reply.
    bool changeWorkingDir(const QString& directory);
    // Sends DirectFileName as `remoteName`. True only when the whole file went out and the server's
    // final reply is 2xx. A local file that cannot be opened fails before anything is sent. A
    // transfer that fails on the way ends in a reset of the data connection; when the server then
    // says nothing within a few seconds, the control connection is closed as well.
    bool storeFile(const QString& remoteName);
    // "QUIT" (unless the control connection is closed already), then the control connection is closed.
    void logout();

    bool canResume() const { return m_canResume; }
    // The last line of the last reply; empty when the last read failed.
    const QString& ResultString() const { return m_resultString; }
    // The last reply's code; 0 when the last read failed.
    int ResultCode() const { return m_resultCode; }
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
    bool sendAll(int fd, const char* data, std::size_t size);
    void closeControl();
    int openDataConnection(int& listener);
    int acceptFromServer(int listener);
    int connectTo(const sockaddr_storage& address, const QDeadlineTimer& deadline);
    bool streamFile(int fileFd, int dataFd);
    void finish(const Reply& reply);

    int m_control = -1;
    FtpReplyReader m_replies;
    bool m_canResume = false;
    QString m_resultString;
    int m_resultCode = 0;
    std::atomic<bool> m_aborted{false};
    // Polled beside every wait; abort() makes it readable. It lives as long as the client, so abort()
    // never acts on a connection, whose descriptor may have been closed and its number reused.
    const int m_wake;
};

} // namespace skyloupe
