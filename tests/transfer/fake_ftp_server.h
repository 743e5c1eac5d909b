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
// connection at a time; a dropped connection is followed by the next one. Over IPv6 it refuses PASV
// and PORT, which cannot carry an IPv6 address, and serves EPSV and EPRT.
class FakeFtpServer final {
public:
    // Where it listens: 127.0.0.1, ::1, or both on the same port.
    enum class Family { IPv4, IPv6, Both };
    // How the data connection of the last store ended on the server's side.
    enum class DataEnding { None, Clean, Reset };

    explicit FakeFtpServer(Family family = Family::IPv4);
    ~FakeFtpServer();

    // For CurrentSettings.server.host: "127.0.0.1:port", "[::1]:port", or for both "localhost:port".
    QString hostText() const;

    // The lines sent when a client connects (each one reply line, without CR LF), with a pause of
    // `pauseMs` before each line after the first.
    void setGreeting(QList<QByteArray> lines, int pauseMs = 0);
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
    // The local addresses ("127.0.0.2") the data connections of an active store come from, one
    // connection each, in this order; the store's data is read from the last one. Default: one
    // connection from the loopback address.
    void setActiveSources(QList<QByteArray> addresses);
    // Stops reading a store's data after this many bytes and sends no final reply, as a server that
    // hangs would. Once the data connection ends or the control connection stirs, the data is read
    // to its end (see dataEnding()) and commands are served again.
    void stallAfter(qint64 bytes);
    // Whether a store's data has stopped being read.
    bool isStalled() const;
    // How the last store's data connection ended (None while it has not).
    DataEnding dataEnding() const;

    // The commands received so far, in order; "<connect>" marks each new connection and the
    // password is shown as "PASS ****" (see password()).
    QStringList commands() const;
    QByteArray password() const;
    // The bytes of the last store.
    QByteArray received() const;

private:
    void serve();
    void serveConnection(int control);
    void waitForEndOrStir(int data, int control);
    QByteArray nextReply(const QByteArray& verb);
    bool sendLine(int fd, const QByteArray& reply);
    void record(const QString& command);

    Family m_family;
    QList<int> m_listeners;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QList<QByteArray> m_greeting{"220 Fake FTP server ready"};
    int m_greetingPauseMs = 0;
    QMap<QByteArray, QList<QByteArray>> m_replies;
    QByteArray m_finalReply = "226 Transfer complete";
    QByteArray m_silentVerb;
    QByteArray m_passiveAddress = "127,0,0,1";
    bool m_passiveWithoutParentheses = false;
    qint64 m_dropAfter = -1;
    bool m_closeAfterStore = false;
    QList<QByteArray> m_activeSources{QByteArray()};
    qint64 m_stallAfter = -1;
    bool m_stalled = false;
    DataEnding m_dataEnding = DataEnding::None;
    QStringList m_commands;
    QByteArray m_password;
    QByteArray m_received;
    std::thread m_thread;
};

} // namespace skyloupe::test
