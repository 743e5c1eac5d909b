#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <atomic>
#include <mutex>
#include <thread>

namespace skyloupe::test {

// A scripted FTP server on a free loopback port. It records every command it receives and answers
// as the test says, so that tests can check the exact command sequence and play faults. One
// connection at a time; a dropped connection is followed by the next one.
class FakeFtpServer final {
public:
    FakeFtpServer();
    ~FakeFtpServer();

    // "127.0.0.1:port", for FtpSettings.Host.
    QString hostText() const;

    // The lines sent when a client connects (each one reply line, without CR LF).
    void setGreeting(QList<QByteArray> lines);
    // The replies to a command word, one per occurrence, the last one repeated; a reply may hold
    // several lines separated by "\r\n". For STOR this is the first reply; see setFinalReply.
    void setReplies(const QByteArray& verb, QList<QByteArray> replies);
    // The reply after a store's data. Default "226 Transfer complete".
    void setFinalReply(const QByteArray& reply);
    // Never answers this command word.
    void setSilentOn(const QByteArray& verb);
    // The address a PASV reply names ("h1,h2,h3,h4"); the data port is always on 127.0.0.1.
    void setPassiveAddress(const QByteArray& commaAddress);
    // Names the passive address after the reply's last blank instead of between parentheses.
    void setPassiveWithoutParentheses(bool without);
    // Closes the data connection after this many bytes and answers "426 Connection closed".
    void dropDataAfter(qint64 bytes);
    // Closes the control connection after each store, as a server that drops idle clients would.
    void setCloseAfterStore(bool close);

    // The commands received so far, in order; "<connect>" marks each new connection and the
    // password is shown as "PASS ****" (see password()).
    QStringList commands() const;
    QByteArray password() const;
    // The bytes of the last store.
    QByteArray received() const;

private:
    void serve();
    void serveConnection(int control);
    QByteArray nextReply(const QByteArray& verb);
    bool sendLine(int fd, const QByteArray& reply);
    void record(const QString& command);

    int m_listener = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_greeting{"220 Fake FTP server ready"};
    QMap<QByteArray, QList<QByteArray>> m_replies;
    QByteArray m_finalReply = "226 Transfer complete";
    QByteArray m_silentVerb;
    QByteArray m_passiveAddress = "127,0,0,1";
    bool m_passiveWithoutParentheses = false;
    qint64 m_dropAfter = -1;
    bool m_closeAfterStore = false;
    QStringList m_commands;
    QByteArray m_password;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace skyloupe::test
