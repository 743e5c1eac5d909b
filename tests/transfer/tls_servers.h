#pragma once

#include "transfer/real_ftp_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <QByteArray>

#include <atomic>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skyloupe::test {

// The certificates of tests/transfer/make_test_certificates.sh, made afresh in a temporary folder. While
// the object lives, OpenSSL trusts the test authority in place of the system's (SSL_CERT_FILE).
class TestCertificates final {
public:
    TestCertificates() : m_oldCertFile(qgetenv("SSL_CERT_FILE")) {
        m_made = QProcess::execute(QStringLiteral("sh"),
                                   {QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/transfer/make_test_certificates.sh"),
                                    m_dir.path()}) == 0;
        qputenv("SSL_CERT_FILE", path(QStringLiteral("ca")).toUtf8());
    }
    ~TestCertificates() {
        if (m_oldCertFile.isNull()) {
            qunsetenv("SSL_CERT_FILE");
        } else {
            qputenv("SSL_CERT_FILE", m_oldCertFile);
        }
    }
    bool isMade() const { return m_made; }
    // "good", "otherhost", "expired", "selfsigned" or "ca".
    QString path(const QString& name) const { return m_dir.filePath(name + QStringLiteral(".pem")); }
    QString key() const { return m_dir.filePath(QStringLiteral("server.key")); }
    // The certificate's SHA-256 fingerprint as the openssl command prints it ("AB:CD:...").
    QString fingerprint(const QString& name) const {
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("x509"), QStringLiteral("-noout"), QStringLiteral("-fingerprint"),
                       QStringLiteral("-sha256"), QStringLiteral("-in"), path(name)});
        openssl.waitForFinished();
        const QString line = QString::fromLatin1(openssl.readAllStandardOutput()).trimmed();
        return line.mid(line.indexOf(QLatin1Char('=')) + 1);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldCertFile;
    bool m_made = false;
};

// A free TCP port on 127.0.0.1 (free when asked; a server is to take it at once).
inline quint16 freeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

// Whether a server takes connections on `port` of 127.0.0.1.
inline bool acceptsConnections(quint16 port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// vsftpd on a free loopback port with TLS required for log-in and data (ssl_enable=YES) and its
// default demand that data connections take up the control connection's TLS session. Anonymous
// users (the system user "ftp" that the vsftpd package makes) log in and write in the folder
// "upload". vsftpd must run as root; where it cannot start, whyNotRunning() says why.
class VsftpdServer final {
public:
    // `passivePorts`, when given, are the first and last port of passive data connections.
    VsftpdServer(const TestCertificates& certificates, const QString& certificate, bool implicit,
                 std::pair<quint16, quint16> passivePorts = {}) {
        if (::geteuid() != 0) {
            m_whyNot = QStringLiteral("vsftpd needs root");
            return;
        }
        if (!QFile::exists(QStringLiteral("/usr/sbin/vsftpd"))) {
            m_whyNot = QStringLiteral("vsftpd is not installed (./test.sh installs it)");
            return;
        }
        // The root of an anonymous log-in must not be writable by the anonymous user.
        QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        QDir(m_root.path()).mkdir(QStringLiteral("upload"));
        QDir(m_root.path()).mkdir(QStringLiteral("empty"));
        QFile::setPermissions(m_root.filePath(QStringLiteral("upload")),
                              QFile::Permissions(0x7777)); // rwx for everyone
        m_port = freeLoopbackPort();
        const QString config = m_root.filePath(QStringLiteral("vsftpd.conf"));
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(QStringLiteral("listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%1\n"
                                  "background=NO\nseccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
                                  "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\nanon_root=%2\n"
                                  "anon_upload_enable=YES\nanon_other_write_enable=YES\nanon_umask=022\n"
                                  "ftp_username=ftp\nnopriv_user=nobody\nsecure_chroot_dir=%2/empty\n"
                                  "connect_from_port_20=NO\npasv_enable=YES\nport_enable=YES\n"
                                  "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
                                  "force_anon_data_ssl=YES\nssl_ciphers=HIGH\nrsa_cert_file=%3\n"
                                  "rsa_private_key_file=%4\nimplicit_ssl=%5\n"
                                  "xferlog_enable=YES\nlog_ftp_protocol=YES\nvsftpd_log_file=%6\n")
                       .arg(m_port)
                       .arg(m_root.path(), certificates.path(certificate), certificates.key(),
                            implicit ? QStringLiteral("YES") : QStringLiteral("NO"),
                            m_log.filePath(QStringLiteral("vsftpd.log")))
                       .toUtf8());
        if (passivePorts.first != 0) {
            file.write(QStringLiteral("pasv_min_port=%1\npasv_max_port=%2\n")
                           .arg(passivePorts.first)
                           .arg(passivePorts.second)
                           .toUtf8());
        }
        file.close();
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(QStringLiteral("/usr/sbin/vsftpd"), {config});
        if (!m_process.waitForStarted(5000)) {
            m_whyNot = QStringLiteral("vsftpd did not start: ") + m_process.errorString();
            return;
        }
        // Ready once it takes connections; a vsftpd that stops at once says why on its output.
        m_running =
            QTest::qWaitFor([this] { return m_process.state() != QProcess::Running || acceptsConnections(m_port); },
                            10000) &&
            m_process.state() == QProcess::Running;
        if (!m_running) {
            m_whyNot = QStringLiteral("vsftpd could not start: ") + QString::fromUtf8(m_process.readAll()).trimmed();
        }
    }
    ~VsftpdServer() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_running; }
    const QString& whyNotRunning() const { return m_whyNot; }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    quint16 port() const { return m_port; }
    QString stored(const QString& name) const { return m_root.filePath(QStringLiteral("upload/") + name); }
    QString log() const { return QString::fromUtf8(readFile(m_log.filePath(QStringLiteral("vsftpd.log")))); }

private:
    static QByteArray readFile(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QTemporaryDir m_root;
    QTemporaryDir m_log;
    QProcess m_process;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_whyNot;
};

// A few consecutive free ports on 127.0.0.1 for a server's passive data connections (free when
// asked), as its first and last.
inline std::pair<quint16, quint16> freePassivePorts() {
    constexpr quint16 Count = 4;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const quint16 first = freeLoopbackPort();
        bool allFree = first != 0 && first < 65535 - Count;
        for (quint16 port = first + 1; allFree && port < first + Count; ++port) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            allFree = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
            ::close(fd);
        }
        if (allFree) {
            return {first, quint16(first + Count - 1)};
        }
    }
    return {};
}

// A slow network between the program and a server on 127.0.0.1 (tests/transfer/delaying_relay.py):
// each given port of the server is reached at 127.0.0.2 with the same number, every byte arriving
// `delayMs` later in either direction and at most `bytesPerSecond` a second, so that what the
// network has not taken yet waits in the sender's buffers. With the server's passive ports among
// them, the data connections cross it too, as the program opens them to the control connection's
// address.
class DelayingRelay final {
public:
    DelayingRelay(int delayMs, int bytesPerSecond, const QList<quint16>& ports) {
        QStringList arguments{QStringLiteral(SKYLOUPE_SOURCE_DIR "/tests/transfer/delaying_relay.py"),
                              QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.1"), QString::number(delayMs),
                              QString::number(bytesPerSecond)};
        for (const quint16 port : ports) {
            arguments << QString::number(port);
        }
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral("/usr/bin/python3"), arguments);
        m_running = m_process.waitForReadyRead(20000) && m_process.readLine().trimmed() == "ready";
    }
    ~DelayingRelay() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool isRunning() const { return m_running; }

private:
    QProcess m_process;
    bool m_running = false;
};

// Passes one control connection on to a server on 127.0.0.1 and records what the client sent, as a
// packet capture of it would show it.
class RecordingRelay final {
public:
    explicit RecordingRelay(quint16 serverPort) : m_serverPort(serverPort) {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof(address);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::listen(m_listener, 1) == 0 &&
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            m_port = ntohs(address.sin_port);
        }
        m_thread = std::thread([this] { relay(); });
    }
    ~RecordingRelay() {
        m_stopping = true;
        m_thread.join();
        ::close(m_listener);
    }
    QString host() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }
    QByteArray sentByClient() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }

private:
    static sockaddr_in loopback(quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }
    bool ready(int fd) const {
        while (!m_stopping) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 50) > 0) {
                return true;
            }
        }
        return false;
    }
    void relay() {
        if (!ready(m_listener)) {
            return;
        }
        const int client = ::accept(m_listener, nullptr, nullptr);
        const int server = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in address = loopback(m_serverPort);
        if (client >= 0 && ::connect(server, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
            char chunk[16384];
            while (!m_stopping) {
                pollfd entries[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
                if (::poll(entries, 2, 50) <= 0) {
                    continue;
                }
                const bool fromClient = entries[0].revents != 0;
                const ssize_t got = ::recv(fromClient ? client : server, chunk, sizeof(chunk), 0);
                if (got <= 0 || ::send(fromClient ? server : client, chunk, size_t(got), MSG_NOSIGNAL) != got) {
                    break;
                }
                if (fromClient) {
                    std::lock_guard lock(m_mutex);
                    m_sent.append(chunk, got);
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    quint16 m_serverPort;
    quint16 m_port = 0;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    mutable std::mutex m_mutex;
    QByteArray m_sent;
    std::thread m_thread;
};

} // namespace skyloupe::test
